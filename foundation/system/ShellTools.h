#pragma once
// Shell-side helpers: special folders and the settings folder prefixes, the folder
// selection dialog (behind a port), item ID lists in our own byte layout, the display
// text filter and icon indexes.

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>

class QObject;

// Special folder numbers as the callers name them.
constexpr int CSIDL_DESKTOP = 0x0000;
constexpr int CSIDL_PERSONAL = 0x0005;
constexpr int CSIDL_FAVORITES = 0x0006;
constexpr int CSIDL_BITBUCKET = 0x000A;
constexpr int CSIDL_STARTMENU = 0x000B;
constexpr int CSIDL_MYMUSIC = 0x000D;
constexpr int CSIDL_MYVIDEO = 0x000E;
constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;
constexpr int CSIDL_DRIVES = 0x0011;
constexpr int CSIDL_NETWORK = 0x0012;
constexpr int CSIDL_TEMPLATES = 0x0015;
constexpr int CSIDL_APPDATA = 0x001A;
constexpr int CSIDL_LOCAL_APPDATA = 0x001C;
constexpr int CSIDL_INTERNET_CACHE = 0x0020;
constexpr int CSIDL_COMMON_APPDATA = 0x0023;
constexpr int CSIDL_MYPICTURES = 0x0027;
constexpr int CSIDL_PROFILE = 0x0028;
constexpr int CSIDL_COMMON_DOCUMENTS = 0x002E;
constexpr int CSIDL_COMPUTERSNEARME = 0x003D;
constexpr int CSIDL_FLAG_CREATE = 0x8000;

// Folder searches belong to the file manager; there is no search window to open.
inline void LoadShellLibrary() {}
inline void UnloadShellLibrary() {}
inline bool IsShellFindFilesAvailable() {
  return false;
}

// The special folder's path (no trailing '/'). Folders that have no path (the
// computer, the network, the trash) and unknown numbers raise ECheckError
// "Failed to find folder path". Flag bits (CSIDL_FLAG_CREATE) are ignored; nothing is
// created.
QString GetFolderPath(int csidl);
// The common, roaming and local application-data folders with a trailing '/'.
QString GetCommonSettingsPathPrefix();
QString GetUserSettingsPathPrefix();
QString GetLocalUserSettingsPathPrefix();

// Folder selection dialog flags; 0 means kDefaultBrowseFlags.
constexpr unsigned BIF_RETURNONLYFSDIRS = 0x0001;
constexpr unsigned BIF_DONTGOBELOWDOMAIN = 0x0002;
constexpr unsigned BIF_STATUSTEXT = 0x0004;
constexpr unsigned BIF_RETURNFSANCESTORS = 0x0008;
constexpr unsigned BIF_EDITBOX = 0x0010;
constexpr unsigned BIF_NEWDIALOGSTYLE = 0x0040;
constexpr unsigned kDefaultBrowseFlags = 0x5F;

// The port behind BrowseForFolder: a Qt dialog in the program, a fake in tests.
class IFolderDialog {
 public:
  virtual ~IFolderDialog() = default;
  // Shows the dialog starting in `folder` (when not empty). On a choice of a local
  // folder, stores its path in `folder` and returns true; otherwise false and `folder`
  // stays as it was. Must not change the process's current folder.
  virtual bool Execute(QObject* owner, const QString& title, QString& folder, unsigned flags) = 0;
};

// Installs the process's folder dialog (nullptr: none; BrowseForFolder then answers false).
void SetFolderDialog(std::shared_ptr<IFolderDialog> dialog);
std::shared_ptr<IFolderDialog> GetFolderDialog();
// Asks the installed dialog, with the default flags for 0. Never changes the current folder.
bool BrowseForFolder(QObject* owner, const QString& title, QString& folder, unsigned flags = 0);

// An item ID list: items of [u16 little-endian byte count including the count][data],
// ended by a zero count (2 bytes). A default-constructed list is nil. Lists are values;
// copies are independent. Malformed lists raise ECheckError.
class TItemIDList {
 public:
  TItemIDList() = default;
  static TItemIDList FromBytes(const QByteArray& bytes);
  bool IsNil() const { return FNil; }
  const QByteArray& Bytes() const { return FBytes; }
  std::uint8_t* Data() { return reinterpret_cast<std::uint8_t*>(FBytes.data()); }

 private:
  friend TItemIDList CreatePIDL(int size);
  QByteArray FBytes;
  bool FNil = true;
};

// Opens no search window: there is none to open (see IsShellFindFilesAvailable).
inline bool ShellFindFiles(const TItemIDList& folder, const TItemIDList& savedSearch) {
  return false;
}

// A zero-filled list block of the size (a block of 2 or more is an empty list).
TItemIDList CreatePIDL(int size);
// The offset of the item after the one at `offset`.
int NextPIDL(const TItemIDList& list, int offset);
// The item byte counts plus 2 for the terminator; 0 for nil.
int GetPIDLSize(const TItemIDList& list);
int GetPidlItemCount(const TItemIDList& list);
TItemIDList CopyPIDL(const TItemIDList& list);
// The first list's items (none for nil) followed by the second list with its terminator.
TItemIDList ConcatPIDLs(const TItemIDList& first, const TItemIDList& second);
// Cuts the last item off in place; nil and empty lists are left alone.
void StripLastID(TItemIDList& list);
TItemIDList GetParentPIDL(const TItemIDList& list);
// A new list of the last item alone (an empty list gives an empty copy).
TItemIDList RelativeFromAbsolute(const TItemIDList& list);
void DisposePIDL(TItemIDList& list);
void FreePIDL(TItemIDList list);
// Building and reading items: the data parts of a list, and a list of data parts.
TItemIDList MakeItemIDList(const QList<QByteArray>& items);
QList<QByteArray> ItemIDListItems(const TItemIDList& list);

// Drops the direction marks a display text puts in front of numbers: when the text
// starts with '?', U+200E or U+200F followed by a digit, every such character goes.
QString StrRetToString(const QString& text);

// The icon index (see platform/IconRegistry.h) of a path: folders get the folder or,
// with `openIcon`, the open-folder icon; drive roots the icon of their drive type;
// files the icon of their type by name. Icons are registered by name, so the size
// (`largeIcon`) is the view's choice and does not change the index.
int GetImageIndexForPath(const QString& path, bool openIcon, bool largeIcon);
