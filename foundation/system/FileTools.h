#pragma once
// File times, sizes, attributes and volume names of the local disk, and TFTDirTree,
// a recursive directory scanner bounded in depth and count and filtered by masks.
//
// Date-times are the class library's day numbers: days since 1899-12-30, the time of
// day as the fraction. Local date-times convert with the zone rules of their own date.
// Every path goes through the path codec, so names that are not valid UTF-8 survive.

#include "foundation/rtl/Object.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TStringList;

enum TFileTimeType : int { fttCreation, fttLastAccess, fttUpdate };

// Sets one time of a file (or, with backup semantics, a folder); true on success.
// A path that cannot be opened gives false, or EFOpenError "Failed to open file name
// %s" with the raise flag; a failed write always raises ECheckError "Failed to set
// date/time of file. %s ". Linux cannot set a creation time, so that write always
// fails. Without the UTC flag the date-time is local.
bool SetDateTimeOfPath(const QString& path, double dateTime, TFileTimeType timeType, bool raiseOnError,
                       bool backupSemantics, bool utc);
bool SetDateTimeOfFile(const QString& path, double dateTime, TFileTimeType timeType, bool raiseOnError,
                       bool utc);
// The chosen time, 0 when the path cannot be opened (or EFOpenError with the raise
// flag); a creation time the file system does not keep is 0 too.
double GetDateTimeOfPath(const QString& path, TFileTimeType timeType, bool raiseOnError, bool backupSemantics,
                         bool utc);
double GetDateTimeOfFile(const QString& path, TFileTimeType timeType, bool raiseOnError, bool utc);

// The size of a file in bytes; 0 when it cannot be opened or is a folder. FIFOs are
// opened without blocking.
qint64 GetFileSizeByPath(const QString& path);
// The same, with no value when the file cannot be opened.
std::optional<qint64> FileSizeIfOpens(const QString& path);

// The label and the file-system type ("ext4", "vfat", ...) of the volume holding the
// path. On failure both are empty, or EOSError is raised with the raise flag.
void GetVolumeNameAndFileSystem(const QString& rootPath, bool raiseOnError, QString& volumeName,
                                QString& fileSystemName);

// The name with '.' appended when it is not empty and has no '.' at all, so "*.*"
// matches it.
QString FileNameWithDot(const QString& name);

// Attribute bits of the local disk (the Windows values callers store).
constexpr quint32 kFileAttrReadOnly = 0x01;
constexpr quint32 kFileAttrHidden = 0x02;
constexpr quint32 kFileAttrSystem = 0x04;
constexpr quint32 kFileAttrDirectory = 0x10;
constexpr quint32 kFileAttrDevice = 0x40;
constexpr quint32 kFileAttrReparsePoint = 0x400;

// Reads the attributes, writes (old or set) and not clear; 0 on success, else the
// Windows-class error code of the failing step. Read-only is the write bits (set
// removes them all, clear gives the owner write); hidden is a dot-name and system
// does not exist, so clearing those has no effect and setting them fails. Links are
// never changed through.
quint32 UpdateFileFlags(const QString& path, quint32 setFlags, quint32 clearFlags);


// ---------------------------------------------------------------------------
// Directory scanner

// Called per scanned folder: with the folder path and an empty list at its start,
// and with the taken file names at its end.
using TFTScannigFolder = std::function<void(const QString& folderPath, TStringList& names)>;
// Progress with the node being scanned as sender.
using TFTProgressEvent = std::function<void(TObject* sender)>;
// Progress without arguments.
using TFTObjectEvent = std::function<void()>;
// Answers true once the scan is to stop.
using TFTStopEvent = std::function<bool()>;
// Answers whether a file below the scanned folder is taken (after the masks) or a
// sub-folder is entered, by its name.
using TFTEntryFilter = std::function<bool(const QString& name, bool isFolder)>;

// Told of what a scan leaves out, for callers that must account for every entry.
// Called on the scanning thread, in listing order.
class TFTScanWatcher {
 public:
  virtual ~TFTScanWatcher() = default;
  // A folder that could not be opened, or whose listing failed part-way (what was
  // listed before the failure is kept); error is the errno.
  virtual void FolderUnreadable(const QString& folderPath, int error) = 0;
  // An entry that is neither a regular file nor a folder (mode is its file type), or
  // that could not be examined (mode 0, error the errno).
  virtual void EntryLeftOut(const QString& path, unsigned mode, int error) = 0;
  // Asked before a sub-folder is entered, with its device and inode; false leaves it
  // and everything below it out of the scan.
  virtual bool EnterFolder(const QString& folderPath, unsigned long long device, unsigned long long inode) {
    (void)folderPath;
    (void)device;
    (void)inode;
    return true;
  }
};

class TFTDirFile : public TObject {
 public:
  explicit TFTDirFile(QString filePath, qint64 size = -1) : FFilePath(std::move(filePath)), FSize(size) {}
  const QString& FilePath() const { return FFilePath; }
  // The size a scan that measures files found (links not followed); -1 when it did
  // not measure, or the name was no regular file any more when it looked.
  qint64 Size() const { return FSize; }

 private:
  QString FFilePath;
  qint64 FSize;
};

// One scanned folder with the files taken from it and its sub-folder nodes, both in
// the order the system listed them. Only regular files and real folders are taken:
// links, FIFOs, sockets and devices are skipped and links are never entered.
class TFTDirTree : public TObject {
 public:
  TFTDirTree();
  ~TFTDirTree() override;
  TFTDirTree(const TFTDirTree&) = delete;
  TFTDirTree& operator=(const TFTDirTree&) = delete;

  // Clears the node and scans the folder. -1 means no limit for the depth, the
  // scanned sub-folders per folder and the files per folder; depth 0 scans nothing.
  // Masks are comma texts; an empty text is no mask.
  void ScanDir(const QString& dirPath, const TFTStopEvent& stopEvent, int maxDirDepth, int maxDirList,
               int maxFileListInOneDir, const QString& includeFileMasks, const QString& excludeFileMasks,
               const TFTProgressEvent& onProgress);
  void ScanDirWithObjectProgress(const QString& dirPath, int maxDirDepth, int maxDirList,
                                 int maxFileListInOneDir, const QString& includeFileMasks,
                                 const QString& excludeFileMasks, const TFTObjectEvent& onProgress);

  // Appends the full paths of this node's files, then those of every sub-folder node,
  // depth first, when asked.
  void SaveFileList(TStringList& target, bool allSubDirs) const;
  // The same files, in the same order.
  void SaveFileList(std::vector<const TFTDirFile*>& target, bool allSubDirs) const;
  // Appends this node's path, then each sub-folder node's path (or, when asked, its
  // whole folder list).
  void SaveFolderList(TStringList& target, bool allSubDirs) const;

  // True when the name matches a mask of a comma text (items split at commas and
  // blanks, double quotes keep them together).
  static bool IsMatchesMask(const QString& fileName, const QString& commaMasks);

  int GetFileCount() const { return static_cast<int>(FFileList.size()); }
  int GetDirCount() const { return static_cast<int>(FDirList.size()); }
  int FileCount() const { return GetFileCount(); }
  int DirCount() const { return GetDirCount(); }
  const TFTDirTree& Dir(int index) const { return *FDirList.at(index); }
  const TFTDirFile& File(int index) const { return *FFileList.at(index); }
  // The root as given to ScanDir; sub-folders end with '/'.
  const QString& FolderPath() const { return FFolderPath; }
  // Not owned; used by the following scans until replaced. Null: nothing is reported.
  void SetScanWatcher(TFTScanWatcher* watcher) { FWatcher = watcher; }
  const TFTScannigFolder& OnScannigFolder() const { return FOnScanningFolder; }
  void SetOnScannigFolder(TFTScannigFolder event) { FOnScanningFolder = std::move(event); }
  // Used by the next scans of this node: a refused entry is neither listed, entered nor
  // told to the watcher.
  void SetEntryFilter(TFTEntryFilter filter) { FEntryFilter = std::move(filter); }
  // The next scans of this node measure every taken file, with one look relative to
  // the open folder rather than one by full path later.
  void SetMeasureFiles(bool measure) { FMeasureFiles = measure; }

 private:
  struct TScanContext;
  void ScanFolder(int dirFd, int openError, const QString& folderPath, int maxDirDepth, TScanContext& context,
                  const TFTProgressEvent& onProgress);

  QString FFolderPath;
  TFTScannigFolder FOnScanningFolder;
  TFTEntryFilter FEntryFilter;
  std::vector<std::unique_ptr<TFTDirTree>> FDirList;
  std::vector<std::unique_ptr<TFTDirFile>> FFileList;
  TFTObjectEvent FOnObjectEvent;
  TFTScanWatcher* FWatcher = nullptr;
  bool FMeasureFiles = false;
};
