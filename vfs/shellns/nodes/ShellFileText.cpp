/*
 * Decodes percent escapes strictly and reads small regular files whole. The reader appends to the
 * caller's buffer, so on false the buffer may hold part of the file.
 */
#include "vfs/shellns/nodes/ShellFileText.h"

#include "foundation/rtl/Conversions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ShellFileText {

std::optional<QByteArray> StrictPercentDecode(const QByteArray& text) {
  QByteArray out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text.at(i) != '%') {
      out.append(text.at(i));
      continue;
    }
    // Both digits must lie inside the text: in "a%4" the '%' is at 1, and 1 + 2 reaches the size
    // 3. "%41" gives 4 * 16 + 1 = 65, the letter A.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = HexDigitValue(QLatin1Char(text.at(i + 1)));
    const int lo = HexDigitValue(QLatin1Char(text.at(i + 2)));
    if (hi < 0 || lo < 0) return std::nullopt;
    out.append(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

bool ReadSmallRegularFile(int dirFd, const QByteArray& name, QByteArray& out, qsizetype limit, bool noFollow) {
  // O_NONBLOCK keeps a FIFO planted in place of the file from hanging the open.
  const int fd = ::openat(dirFd, name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (noFollow ? O_NOFOLLOW : 0));
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= limit;
  char buffer[4096];
  while (ok) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    out.append(buffer, n);
    // The size from fstat does not settle it: a file can grow meanwhile, and those in /proc report
    // 0.
    if (out.size() > limit) ok = false;
  }
  ::close(fd);
  return ok;
}

}  // namespace ShellFileText
