/*
 * Turns meminfo text into a total and an available figure, then lowers the available one to the
 * tightest cgroup limit that applies. The helpers hold no state, so each call reads the files
 * afresh. A failed meminfo lookup ends the whole reading with nothing, while a failed cgroup
 * lookup merely leaves the figure uncapped.
 */
#include "copyengine/prefetch/SFPrefetchMemory.h"

#include "foundation/rtl/PathCodec.h"

#include <QByteArray>
#include <QList>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace {

// A file that cannot be opened gives the same empty result as an empty one, and callers treat both
// as a missing value. The size is checked before each append, so the result stays within 1 MiB
// plus one 4096-byte chunk.
QByteArray ReadSmallFile(const QString& APath) {
  QByteArray data;
  const int fd = ::open(PathCodec::Encode(APath).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return data;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0 || data.size() > (1 << 20)) break;
    data.append(chunk, n);
  }
  ::close(fd);
  return data;
}

// "MemAvailable:   123456 kB" -> bytes; nothing when the key is missing.
std::optional<std::int64_t> MemInfoValue(const QByteArray& AText, const QByteArray& AKey) {
  for (const QByteArray& line : AText.split('\n')) {
    // The colon makes the key match whole, not as the start of a longer one.
    if (!line.startsWith(AKey + ':')) continue;
    const QList<QByteArray> parts = line.mid(AKey.size() + 1).simplified().split(' ');
    bool ok = false;
    const qint64 value = parts.value(0).toLongLong(&ok);
    if (!ok || value < 0) return std::nullopt;
    const bool kb = parts.value(1) == "kB";
    if (kb && value > (std::int64_t(1) << 53)) return std::nullopt;
    return kb ? value * 1024 : value;
  }
  return std::nullopt;
}

std::optional<std::int64_t> NumberIn(const QString& APath) {
  bool ok = false;
  const qint64 value = ReadSmallFile(APath).trimmed().toLongLong(&ok);
  if (!ok || value < 0) return std::nullopt;
  return value;
}

// The least room under the memory limits of the process's cgroup and its ancestors.
std::optional<std::int64_t> CgroupRoom(const QString& AProcRoot, const QString& ACgroupRoot) {
  QString group;
  for (const QByteArray& line : ReadSmallFile(AProcRoot + QStringLiteral("/self/cgroup")).split('\n'))
    if (line.startsWith("0::")) group = PathCodec::Decode(line.mid(3).trimmed());
  if (group.isEmpty() || !group.startsWith(QLatin1Char('/'))) return std::nullopt;
  // The group name comes from the kernel, but stay inside the cgroup tree regardless.
  const QStringList parts = group.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  if (parts.contains(QStringLiteral("..")) || parts.contains(QStringLiteral("."))) return std::nullopt;

  std::optional<std::int64_t> room;
  // Goes from the process's own group up to the root, since a limit on any ancestor binds too:
  // "/a/b" looks at /a/b, /a and the root itself.
  for (qsizetype depth = parts.size(); depth >= 0; --depth) {
    QString folder = ACgroupRoot;
    for (qsizetype i = 0; i < depth; ++i) folder += QLatin1Char('/') + parts[i];
    const QByteArray max = ReadSmallFile(folder + QStringLiteral("/memory.max")).trimmed();
    // A folder without the file or without a limit says nothing about room, so its ancestors
    // decide.
    if (max.isEmpty() || max == "max") continue;
    bool ok = false;
    const qint64 limit = max.toLongLong(&ok);
    if (!ok || limit < 0) continue;
    const std::int64_t used = NumberIn(folder + QStringLiteral("/memory.current")).value_or(0);
    // Usage above the limit counts as no room, not as a negative figure. With 512 MiB limit and
    // 200 used here, then 300 and 100 in the parent, 312 becomes 200.
    const std::int64_t left = std::max<std::int64_t>(limit - used, 0);
    room = room ? std::min(*room, left) : left;
  }
  return room;
}

}  // namespace

std::optional<TSFMemoryStatus> SFReadMemoryStatus(const QString& AProcRoot, const QString& ACgroupRoot) {
  const QByteArray meminfo = ReadSmallFile(AProcRoot + QStringLiteral("/meminfo"));
  const auto total = MemInfoValue(meminfo, "MemTotal");
  if (!total || *total <= 0) return std::nullopt;
  // Kernels before 3.14 have no MemAvailable: free memory is the closest figure.
  auto available = MemInfoValue(meminfo, "MemAvailable");
  if (!available) available = MemInfoValue(meminfo, "MemFree");
  if (!available) return std::nullopt;
  TSFMemoryStatus status{*total, std::min(*available, *total)};
  if (const auto room = CgroupRoom(AProcRoot, ACgroupRoot))
    status.Available = std::min(status.Available, *room);
  return status;
}
