#pragma once
// What the copy worker tells its copy window while a file runs: where it is in the
// file, and that the bad blocks of the file's record changed. The worker never
// touches the window; it pushes these reports into the window's GUI state queue,
// which shows them on the main thread. The worker holds no lock while it pushes.

#include <QByteArray>

#include <cstdint>
#include <memory>

class TThreadSafeSFCopyInfo;

// The worker's progress report, pushed before and after every read.
struct TProgressInfo {
  TThreadSafeSFCopyInfo* Info = nullptr;  // the file's record; not owned
  std::int64_t BytesCopiedTotal = 0;      // the window's count before this file
  std::uint32_t ProgressIteration = 0;
  std::uint32_t BlockToRead = 0;
  std::int64_t SrcFileSize = 0;
  std::int64_t ReadPos = 0;
  bool PlusHalf = false;
};

// The record's bad blocks changed, or the file reached ReadPos.
struct TShowBadSectorsInfo {
  QByteArray TargetPath;  // UTF-8 (the path codec's bytes)
  std::int64_t SrcFileSize = 0;
  std::int64_t ReadPos = 0;
  TThreadSafeSFCopyInfo* Info = nullptr;  // not owned
};

// The receiving end of the worker's reports: the copy window's GUI state queue.
// Called on the worker thread; an implementation hands the report over and returns.
class ISFProgressSink {
 public:
  virtual ~ISFProgressSink() = default;
  virtual void PushProgress(std::unique_ptr<TProgressInfo> AInfo) = 0;
  virtual void PushBadSectors(std::unique_ptr<TShowBadSectorsInfo> AInfo) = 0;
};
