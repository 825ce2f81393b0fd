#pragma once
// The block cache on disk: byte ranges of remote files kept as files below the
// cache root, one folder per remote folder:
//
//   <user's cache folder>/<H:2>/<H>/cache.ini        H = MD5 of the remote folder path
//   <user's cache folder>/<H:2>/<H>/<key>_<pos>-<size>.tmp
//
// A block file's last-write time is the remote file's modification time its bytes
// belong to. Times are compared in whole milliseconds, as the file system keeps them.
// Everything is reached through the file-system manager (the local file system).

#include "foundation/options/CommonOptions.h"
#include "vfs/core/FSInterfaces.h"

#include <QByteArray>
#include <QString>

#include <vector>

struct TPermanentBlockItem {
  qint64 FPosition = 0;
  qint32 FSize = 0;
  TDateTime FUpdateUTC = 0;
  qint64 End() const { return FPosition + FSize; }
};

// The block-cache view of one remote file, made for one operation under the lock
// of its cache.
class TPermanentBufferItem {
 public:
  // Reads the folder's index and lists the file's block files.
  TPermanentBufferItem(const QString& cacheRoot, const QString& fullName);

  // The S bytes at P when every one is stored for time T or later, else empty.
  // Blocks older than T are deleted on the way.
  QByteArray ReceiveBuffer(qint64 position, qint32 size, TDateTime modifiedGMT, bool readData);
  bool IsBufferExists(qint64 position, qint32 size, TDateTime modifiedGMT);
  // Stores the bytes: stored blocks take their part, the rest becomes new blocks.
  // Blocks of another time are deleted first, so no block ever passes old bytes off
  // as bytes of T. Answers the count stored in new blocks.
  qint32 SetBuffer(qint64 position, const void* source, qint32 size, TDateTime modifiedGMT);
  void Save();

  const QString& CacheFolder() const { return FCacheFolder; }
  const QString& CacheFileName() const { return FCacheFileName; }
  const std::vector<TPermanentBlockItem>& Blocks() const { return FBlocks; }
  QString BlockFileName(const TPermanentBlockItem& block) const;

 private:
  void LoadItemNames();
  void LoadItemBlocks();
  bool ReadData(const TPermanentBlockItem& block, char* target, qint64 fileOffset, qint32 count);
  void StoreData(const TPermanentBlockItem& block, const char* source, qint32 count, qint64 fileOffset,
                 TDateTime modifiedGMT);
  void DeleteData(const TPermanentBlockItem& block);

  QString FCacheRoot;
  QString FPath;
  QString FCacheFolder;
  QString FCacheFileName;
  QString FFileSectionPath;
  ICommonOptionsPtr FItemNames;
  std::vector<TPermanentBlockItem> FBlocks;
};

// Whole milliseconds of a date-time, the precision block file times keep.
qint64 BlockTimeMs(TDateTime value);
