#pragma once
// What one copy worker sees of the read-ahead manager: blocks of the file it copies,
// with the worker's own abort test passed along so a wait for data ends as soon as
// the file is cancelled or skipped.

#include "copyengine/prefetch/SFPrefetchManager.h"
#include "copyengine/worker/ReadSource.h"

#include <functional>
#include <memory>

class TSFPrefetchBlockSource : public ISFPrefetchBlockSource {
 public:
  TSFPrefetchBlockSource(std::shared_ptr<ISFPrefetchManager> AManager, std::function<bool()> AAborted)
      : FManager(std::move(AManager)), FAborted(std::move(AAborted)) {}

  std::uint32_t ReadBlockOfThePrefetchedFile(const QString& AFileName, std::int64_t APosition,
                                             std::uint32_t ASize, void* ABuffer) override {
    std::uint32_t got = 0;
    if (!FManager->ReadBlockOfThePrefetchedFile(AFileName, APosition, int(ASize), ABuffer, got, FAborted))
      return 0;
    return got;
  }
  void PrefetchFileCancel(const QString& AFileName) override { FManager->PrefetchFileCancel(AFileName); }
  bool ReleaseHeldBlock(const QString& AFileName, std::int64_t APosition, std::uint32_t ASize) override {
    return FManager->ReleaseHeldBlock(AFileName, APosition, int(ASize), FAborted);
  }

 private:
  std::shared_ptr<ISFPrefetchManager> FManager;
  std::function<bool()> FAborted;
};
