#pragma once
// What the copy worker tells its copy window while a file runs: where it is in the
// file, and that the bad blocks of the file's record changed. The worker never
// touches the window; it pushes these reports into the window's GUI state queue,
// which shows them on the main thread. The worker holds no lock while it pushes.

#include <QByteArray>

#include <cstdint>
#include <memory>

class TThreadSafeSFCopyInfo;

// One progress report of the copy worker. FInfo is not owned: the job keeps its records
// until after its queue is gone.
struct TProgressInfo {
  TProgressInfo(std::int64_t ASrcFileSize, bool APlusHalf, std::int64_t AReadPos,
                TThreadSafeSFCopyInfo* AInfo, std::uint32_t ABlockToRead, std::uint32_t AProgressIteration,
                std::int64_t ABytesCopiedTotal)
      : FSrcFileSize(ASrcFileSize),
        FPlusHalf(APlusHalf),
        FReadPos(AReadPos),
        FInfo(AInfo),
        FBlockToRead(ABlockToRead),
        FProgressIteration(AProgressIteration),
        FBytesCopiedTotal(ABytesCopiedTotal) {}

  std::int64_t FSrcFileSize;
  bool FPlusHalf;  // the block being read counts half
  std::int64_t FReadPos;
  TThreadSafeSFCopyInfo* FInfo;
  std::uint32_t FBlockToRead;
  std::uint32_t FProgressIteration;  // number of the report within the worker's run
  std::int64_t FBytesCopiedTotal;    // the job's bytes before this file when the report was made
};

// A bad block met by the copy worker. FDst is the target path in file-name bytes.
struct TShowBadSectorsInfo {
  TShowBadSectorsInfo(const QByteArray& ADst, std::int64_t ASrcFileSize, std::int64_t AReadPos,
                      TThreadSafeSFCopyInfo* AInfo)
      : FDst(ADst), FSrcFileSize(ASrcFileSize), FReadPos(AReadPos), FInfo(AInfo) {}

  QByteArray FDst;
  std::int64_t FSrcFileSize;
  std::int64_t FReadPos;
  TThreadSafeSFCopyInfo* FInfo;
};

// The receiving end of the worker's reports: the copy window's GUI state queue.
// Called on the worker thread; an implementation hands the report over and returns.
class ISFProgressSink {
 public:
  virtual ~ISFProgressSink() = default;
  virtual void PushProgress(std::unique_ptr<TProgressInfo> AInfo) = 0;
  virtual void PushBadSectors(std::unique_ptr<TShowBadSectorsInfo> AInfo) = 0;
};
