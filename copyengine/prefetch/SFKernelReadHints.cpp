#include "copyengine/prefetch/SFKernelReadHints.h"

#include "copyengine/platform/SourceFile.h"
#include "copyengine/platform/UniqueFd.h"
#include "foundation/rtl/PathCodec.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

void TSFKernelReadHints::HintAfter(int ACurrent, int ACount, const std::function<QString(int)>& ASourceOf) {
  if (FStopped) return;
  const int last = std::min(ACount - 1, ACurrent + kFilesAhead);
  for (int i = std::max(ACurrent + 1, FHintedUpTo + 1); i <= last; ++i) {
    const QString source = ASourceOf(i);
    if (!source.isEmpty()) {
      if (FHint)
        FHint(source);
      else
        HintFile(source);
    }
    FHintedUpTo = i;
  }
}

UniqueFd TSFKernelReadHints::OpenRegular(const QString& APath, std::int64_t* ASize) {
  UniqueFd fd(::open(PathCodec::Encode(APath).constData(),
                     O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  if (!fd.Valid()) return fd;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return UniqueFd();
  if (ASize) *ASize = st.st_size;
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

UniqueFd TSFKernelReadHints::OpenHinted(const QString& APath, bool* APageCacheSafe, std::int64_t ABytes) {
  UniqueFd fd(::open(PathCodec::Encode(APath).constData(),
                     O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  if (!fd.Valid()) return fd;
  const bool pageCacheSafe = SourceFile::PageCacheSafeFor(fd.Get());
  if (APageCacheSafe) *APageCacheSafe = pageCacheSafe;
  // A file whose cache is not safe is read past the cache: reading it ahead there
  // would only read a damaged medium twice. The kernel stops the hint at the end of a
  // shorter file.
  if (pageCacheSafe && ::posix_fadvise(fd.Get(), 0, ABytes, POSIX_FADV_WILLNEED) != 0) fd.Reset();
  return fd;
}
