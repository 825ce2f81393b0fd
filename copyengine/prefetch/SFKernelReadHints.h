#pragma once
// Tells the kernel which source files the copy worker reads next, so the disk is
// already reading them (several at a time, where one copy would ask for one) while
// the worker still copies the current file. Only the start of each file is hinted:
// the kernel's own read-ahead follows a file that turns out long, and a big file
// hinted whole would push what is wanted sooner out of the page cache.
//
// A damaged medium gets no hints: a hint past a bad sector makes the disk retry it
// for nobody, so hints end for good with the first file that did not read well.

#include "copyengine/platform/UniqueFd.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>

class TSFKernelReadHints {
 public:
  static constexpr int kFilesAhead = 16;
  static constexpr std::int64_t kHintBytes = 4 << 20;
  using THint = std::function<void(const QString& APath)>;

  // AHint hints one file; HintFile when empty.
  explicit TSFKernelReadHints(THint AHint = {}) : FHint(std::move(AHint)) {}

  // Hints the sources of the entries after ACurrent, up to kFilesAhead of them, that
  // have not been hinted yet. ASourceOf gives an entry's source, empty for an entry
  // the worker will not read (a folder, a skipped file); ACount is the entry count.
  void HintAfter(int ACurrent, int ACount, const std::function<QString(int)>& ASourceOf);
  // No further hints in this job.
  void Stop() { FStopped = true; }
  // Any thread.
  bool Stopped() const { return FStopped.load(); }
  // A new pass over the entries begins.
  void Restart() { FHintedUpTo = -1; }

  // Hints the start of one file; false when it does not open as a regular file.
  static bool HintFile(const QString& APath, std::int64_t ABytes = kHintBytes);
  // Opens the file for reading as the copy worker does, without following a link, and
  // hints its start; none when it does not open or takes no hint (a FIFO, a socket). The
  // worker's open checks the rest. APageCacheSafe gets SourceFile::PageCacheSafeFor of
  // the file; one that is not safe is not hinted.
  static UniqueFd OpenHinted(const QString& APath, bool* APageCacheSafe = nullptr,
                             std::int64_t ABytes = kHintBytes);
  // The file opened for reading when it is a regular file (no link followed, no wait
  // on a FIFO put where a file was); none otherwise. ASize gets its size.
  static UniqueFd OpenRegular(const QString& APath, std::int64_t* ASize = nullptr);

 private:
  THint FHint;
  int FHintedUpTo = -1;
  std::atomic<bool> FStopped{false};
};
