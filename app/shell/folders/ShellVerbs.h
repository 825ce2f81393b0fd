#pragma once
// The desktop side of the views' verbs: open with the desktop's handler, show an item
// in the file manager or its properties (FileManager1 over the session bus), move to
// the trash, and cut, copy and paste through the clipboard in the forms file
// managers exchange ("text/uri-list" and "x-special/gnome-copied-files"). Pasting
// hands the files to whoever does copies in the program (a port); nothing is copied
// here.

#include "vfs/shellns/folder/ShellFolder.h"

#include <QByteArray>
#include <QStringList>

#include <functional>
#include <memory>

class QMimeData;

// True when the verb ran. Verbs compare without case; unknown verbs answer false.
// "rename" and "openwith" need a view and are not run here.
bool RunShellVerb(const TShellFolderPtr& folder, const QString& verb);

// The file manager's calls; replaceable so tests see what would be sent.
class IShellDesktopBus {
 public:
  virtual ~IShellDesktopBus() = default;
  virtual bool ShowItems(const QStringList& uris) = 0;
  virtual bool ShowItemProperties(const QStringList& uris) = 0;
};
void SetShellDesktopBus(const std::shared_ptr<IShellDesktopBus>& bus);
std::shared_ptr<IShellDesktopBus> GetShellDesktopBus();

// Receives pasted files: local paths, the target folder, and whether they were cut.
using TShellPasteHandler = std::function<bool(const QStringList& sources, const QString& targetFolder, bool move)>;
void SetShellPasteHandler(TShellPasteHandler handler);
bool HasShellPasteHandler();

namespace ShellClipboard {
// "file://" + the path's bytes percent-encoded, so names that are not UTF-8 survive.
QByteArray FileUrlOf(const QString& path);
// The clipboard data for local paths.
QMimeData* MimeDataFor(const QStringList& paths, bool cut);
// The local paths of clipboard data and whether they were cut; none for foreign data.
QStringList PathsOf(const QMimeData* data, bool& cut);
}  // namespace ShellClipboard
