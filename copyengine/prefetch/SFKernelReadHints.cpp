#include "copyengine/prefetch/SFKernelReadHints.h"

#include "copyengine/platform/SourceFile.h"
#include "copyengine/platform/UniqueFd.h"
#include "foundation/rtl/PathCodec.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

void TSFKernelReadHints::HintAfter(int ACurrent, int ACount, const std::function<QString(int)>& ASourceOf) {
  if (FStopped) return;
  while (!FAhead.empty() && FAhead.front().first <= ACurrent) {
    FAheadBytes -= FAhead.front().second;
    FAhead.pop_front();
  }
  const int last = std::min(ACount - 1, ACurrent + kFilesAhead);
  // A file's size is learnt as it is hinted: the next is hinted only while a whole
  // hint still fits.
  for (int i = std::max(ACurrent + 1, FHintedUpTo + 1); i <= last && FAheadBytes + kHintBytes <= kBytesAhead;
       ++i) {
    const QString source = ASourceOf(i);
    if (!source.isEmpty()) {
      const std::int64_t bytes = FHint ? FHint(source) : (HintFile(source) ? kHintBytes : 0);
      if (bytes > 0) {
        FAhead.emplace_back(i, bytes);
        FAheadBytes += bytes;
      }
    }
    FHintedUpTo = i;
  }
}

UniqueFd TSFKernelReadHints::OpenRegular(const QString& APath, std::int64_t* ASize, dev_t* ADevice) {
  UniqueFd fd(::open(PathCodec::Encode(APath).constData(),
                     O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  if (!fd.Valid()) return fd;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return UniqueFd();
  if (ASize) *ASize = st.st_size;
  if (ADevice) *ADevice = st.st_dev;
  return fd;
}

bool TSFKernelReadHints::HintFile(const QString& APath, std::int64_t ABytes) {
  std::int64_t size = 0;
  const UniqueFd fd = OpenRegular(APath, &size);
  if (!fd.Valid()) return false;
  if (size > 0 && SourceFile::PageCacheSafeFor(fd.Get()))
    ::posix_fadvise(fd.Get(), 0, std::min(size, ABytes), POSIX_FADV_WILLNEED);
  return true;
}

bool TSFKernelReadHints::HintCoversWhole(const QString& APath, bool* AOpens) {
  std::int64_t size = 0;
  const UniqueFd fd = OpenRegular(APath, &size);
  *AOpens = fd.Valid();
  return fd.Valid() && size <= kHintBytes && SourceFile::PageCacheSafeFor(fd.Get());
}

UniqueFd TSFKernelReadHints::OpenAndHint(const QString& APath, bool* APageCacheSafe, std::int64_t* AHinted) {
  *AHinted = 0;
  // The file's status, not its file system's: that is asked once per device, and the
  // size says how much the hint asks for.
  std::int64_t size = 0;
  dev_t device = 0;
  UniqueFd fd = OpenRegular(APath, &size, &device);
  if (!fd.Valid()) return fd;
  const bool pageCacheSafe = PageCacheSafe(fd.Get(), device);
  *APageCacheSafe = pageCacheSafe;
  // A file whose cache is not safe is read past the cache: reading it ahead there
  // would only read a damaged medium twice.
  if (!pageCacheSafe || size == 0) return fd;
  const std::int64_t bytes = std::min(size, kHintBytes);
  if (::posix_fadvise(fd.Get(), 0, bytes, POSIX_FADV_WILLNEED) != 0) return UniqueFd();
  *AHinted = bytes;
  return fd;
}

bool TSFKernelReadHints::PageCacheSafe(int AFd, dev_t ADevice) {
  for (const TDevice& known : FDevices)
    if (known.Device == ADevice) return known.PageCacheSafe;
  bool ownDevice = false;
  const bool safe = SourceFile::PageCacheSafeFor(AFd, &ownDevice);
  if (!ownDevice) return safe;
  UniqueFd pin(::fcntl(AFd, F_DUPFD_CLOEXEC, 0));
  // Without a pin the answer is not kept: the number might be another file system's later.
  if (pin.Valid()) FDevices.push_back({ADevice, safe, std::move(pin)});
  return safe;
}
