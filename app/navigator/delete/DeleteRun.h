#pragma once
// The work behind the delete dialog, without widgets: delete or wipe items of the
// file-system namespace one by one, collecting every failure; find the folders a
// mask names for the automatic mode; move items into the trash.
//
// Links are removed themselves: never walked into, never overwritten, never renamed,
// and their attributes are left alone (changing them would change the target).

#include "vfs/core/FSInterfaces.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <utility>
#include <vector>

// One item that failed, by its full name at the time, and why.
struct TSFDeleteError {
  QString FullName;
  QString Message;
};

struct TSFWipeOptions {
  int WipeCount = 4;
  bool WipeFileNames = true;
  bool WipeAfterEndOfFile = true;
};

// What a run tells its dialog. CheckStop raises the silent abort to end the run.
class ISFDeleteRunView {
 public:
  virtual ~ISFDeleteRunView() = default;
  virtual void ShowItem(const QString& AFullName) = 0;
  // 0 to 1000.
  virtual void SetGauge(int APosition) = 0;
  virtual void CheckStop() = 0;
};

// Says why a path must never be deleted, wiped or moved into the trash: the root, a
// mount point, the home folder itself, a trash folder, or a row without a name. The
// mount table, the home folder and the trashes are read once, when it is made.
class TSFDeleteGuard {
 public:
  TSFDeleteGuard();
  // Empty when the path may go.
  QString Refusal(const QString& APath) const;

 private:
  bool IsMountRoot(const QString& APath, const struct stat& AStat) const;

  QSet<QString> FMountPoints;
  std::vector<std::pair<dev_t, ino_t>> FKept;
};

class TSFDeleteRun {
 public:
  // Renames of one element that may fail before it is deleted under its current name.
  static constexpr int kMaxFailedRenames = 10;

  explicit TSFDeleteRun(ISFDeleteRunView& AView, TSFWipeOptions AOptions = {});

  // Deletes the item (a folder with everything below it) within the progress share
  // [AStart, AStart + ARange) of 1000.
  void DeleteItem(const ICommonFSItemPtr& AItem, double ARange, double AStart);
  // Overwrites, renames and deletes the item (a folder with everything below it).
  void WipeItem(const ICommonFSItemPtr& AItem, double ARange, double AStart);

  // The refusals among the paths, in their order; a run with any must not start.
  std::vector<TSFDeleteError> Refusals(const QStringList& APaths) const;

  const std::vector<TSFDeleteError>& Errors() const { return FErrors; }
  // Files, folders and links removed so far, those inside selected folders included.
  int Removed() const { return FRemoved; }
  // What the user should know of items that went as asked but not as usual (a file
  // with other hard links was unlinked, not overwritten).
  const std::vector<TSFDeleteError>& Notices() const { return FNotices; }

  // The overwrite buffer for a file of that size.
  static int WipeBufferSize(qint64 ASize);
  // The bytes one pass writes over a file of that size.
  static qint64 WipeLength(qint64 ASize, bool AAfterEndOfFile);
  // A name of that length of digits and letters only.
  static QString RandomName(int ALength);

 private:
  // Shows the item and checks for a stop; false when it was a link, now removed.
  bool Enter(const ICommonFSItemPtr& AItem, double AStart);
  // Runs AProcess over the folder's children in shares of the range; false (the
  // failure recorded) when the folder cannot be listed.
  bool ProcessChildren(const ICommonFSItemPtr& AItem, double ARange, double AStart,
                       void (TSFDeleteRun::*AProcess)(const ICommonFSItemPtr&, double, double));
  bool RemoveLink(const ICommonFSItemPtr& AItem);
  void DeleteElement(const ICommonFSItemPtr& AItem);
  void Overwrite(const ICommonFileFSItemPtr& AFile, double ARange, double AStart);
  // Overwrites the local file examined as AExamined, refusing anything else that has
  // taken its name since.
  void OverwriteLocal(const QString& APath, const struct stat& AExamined, double ARange, double AStart);
  void WritePasses(qint64 ASize, int ABufferSize, double ARange, double AStart,
                   const std::function<qint64(const quint8*, qint64, qint64)>& AWrite,
                   const std::function<void()>& ACommit);
  void RenameRandomly(ICommonFSElement& AElement);
  void AddError(const QString& AFullName, const QString& AMessage);
  void AddLastOSError(const QString& AFullName);
  std::vector<ICommonFSItemPtr> Children(const ICommonFSItemPtr& AItem);

  ISFDeleteRunView& FView;
  TSFWipeOptions FOptions;
  std::vector<TSFDeleteError> FErrors;
  std::vector<TSFDeleteError> FNotices;
  TSFDeleteGuard FGuard;
  int FRemoved = 0;
};

// Opens the local file examined as AExamined for overwriting: never through a link, and
// only when the name still leads to that same file (device and inode) with no other
// hard link. The descriptor, or an Exception saying why nothing will be written.
int SFOpenForWipe(const QString& APath, const struct stat& AExamined);

// True for a local regular file with other hard links: its mode is left as it is, for
// the other names keep the data.
bool SFSharesData(const QString& APath);

// True when the item is a link (as the file system reports it).
bool SFIsLinkItem(const ICommonFSItemPtr& AItem);

// "Recycle" 0, "Delete" 1, "Wipe" 2, compared exactly; anything else 0.
int SFDeletionMethodIndex(const QString& AMode);

// The full names of the folders below APath whose names match the mask AMask: each level is listed whole before the non-matching folders of it are searched
// (when ARecursive); matching folders are not searched, files never count. AProgress
// sees every scanned name and may stop the scan by raising.
QStringList SFFindFoldersByMask(const QString& APath, const QString& AMask, bool ARecursive,
                                const ICommonFSEnumerateItemsProgressPtr& AProgress);

// The trash of the desktop.
class ISFTrash {
 public:
  virtual ~ISFTrash() = default;
  // Moves one local file or folder (a link as a link); false with AError on failure.
  virtual bool MoveToTrash(const QString& APath, QString& AError) = 0;
  // Removes everything in the user's trashes; false with AError on the first failure.
  virtual bool Empty(QString& AError) = 0;
  // Shows the trash in the desktop's file manager.
  virtual void Open() = 0;
};
std::shared_ptr<ISFTrash> SFCreateDesktopTrash();

// Moves each path into the trash; the failures, in order.
std::vector<TSFDeleteError> SFMoveToTrash(ISFTrash& ATrash, const QStringList& APaths);
