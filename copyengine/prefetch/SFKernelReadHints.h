#pragma once
// Tells the kernel which source files the copy worker reads next, so the disk is
// already reading them (several at a time, where one copy would ask for one) while
// the worker still copies the current file. Only the start of each file is hinted:
// the kernel's own read-ahead follows a file that turns out long, and a big file
// hinted whole would push what is wanted sooner out of the page cache.
//
// A damaged medium gets no hints: a hint past a bad sector makes the disk retry it
// for nobody, so hints end for good with the first file that did not read well.
//
// The hints reach as far ahead as kBytesAhead allows, and no further than kFilesAhead
// entries: sixteen big files, or many more small ones, whose opening then costs the
// worker nothing.

#include "copyengine/platform/UniqueFd.h"

#include <QString>

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

class TSFKernelReadHints {
 public:
  static constexpr int kFilesAhead = 64;
  static constexpr std::int64_t kHintBytes = 4 << 20;
  static constexpr std::int64_t kBytesAhead = 16 * kHintBytes;
  // Hints one file; answers the bytes it asked the disk for (0: none).
  using THint = std::function<std::int64_t(const QString& APath)>;

  // AHint hints one file; HintFile when empty.
  explicit TSFKernelReadHints(THint AHint = {}) : FHint(std::move(AHint)) {}

  // Hints the sources of the entries after ACurrent that have not been hinted yet, up to
  // kFilesAhead entries past ACurrent, while the hints after ACurrent have asked for no
  // more than kBytesAhead. ASourceOf gives an entry's source, empty for an entry the
  // worker will not read (a folder, a skipped file); ACount is the entry count.
  void HintAfter(int ACurrent, int ACount, const std::function<QString(int)>& ASourceOf);
  // The last entry hinted or passed over in this pass; -1 before the first.
  int HintedUpTo() const { return FHintedUpTo; }
  // No further hints in this job.
  void Stop() { FStopped = true; }
  // Any thread.
  bool Stopped() const { return FStopped.load(); }
  // Lets go of the files that keep the page-cache answers valid: at the end of a pass,
  // so the job holds no source file system busy once it has read it.
  void ForgetDevices() { FDevices.clear(); }
  // A new pass over the entries begins.
  void Restart() {
    FHintedUpTo = -1;
    FAhead.clear();
    FAheadBytes = 0;
  }

  // Hints the start of one file; false when it does not open as a regular file.
  static bool HintFile(const QString& APath, std::int64_t ABytes = kHintBytes);
  // The file opened for reading when it is a regular file (no link followed, no wait
  // on a FIFO put where a file was); none otherwise. ASize gets its size, ADevice the
  // device number of its file system.
  static UniqueFd OpenRegular(const QString& APath, std::int64_t* ASize = nullptr, dev_t* ADevice = nullptr);
  // Whether a hint asks the kernel for all of the file: a regular file no bigger than one
  // hint, on a file system whose page cache is trusted. AOpens gets whether it opens as a
  // regular file. Any thread.
  static bool HintCoversWhole(const QString& APath, bool* AOpens);
  // Opens the file for reading as the copy worker does, without following a link, and
  // hints its start; none when it is no regular file or takes no hint. The worker's open
  // checks the rest. APageCacheSafe gets SourceFile::PageCacheSafeFor of the file, asked
  // once per file system of the job; one that is not safe is not hinted. AHinted gets
  // the bytes asked of the disk. One thread at a time.
  UniqueFd OpenAndHint(const QString& APath, bool* APageCacheSafe, std::int64_t* AHinted);

 private:
  // SourceFile::PageCacheSafeFor of the file system a file lies on, asked once per device
  // (each time for a file system stacked on others).
  bool PageCacheSafe(int AFd, dev_t ADevice);

  THint FHint;
  int FHintedUpTo = -1;
  // The entries after the current one that were hinted, and the bytes each asked for.
  std::deque<std::pair<int, std::int64_t>> FAhead;
  std::int64_t FAheadBytes = 0;
  struct TDevice {
    dev_t Device;
    bool PageCacheSafe;
    // A file of that file system held open: while it is, the device number cannot pass
    // to another file system mounted later.
    UniqueFd Pin;
  };
  std::vector<TDevice> FDevices;
  std::atomic<bool> FStopped{false};
};
