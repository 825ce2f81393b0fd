#pragma once
// How much memory the read-ahead may count on: the system's available memory
// (MemAvailable), capped by the room left under every cgroup v2 memory limit above
// this process (memory.max - memory.current), so a small container is not pushed
// into its OOM killer.

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

struct TSFMemoryStatus {
  std::int64_t Total = 0;      // physical memory, bytes
  std::int64_t Available = 0;  // what may be used without swapping, bytes
};

using TSFMemoryReader = std::function<std::optional<TSFMemoryStatus>()>;

// Reads AProcRoot/meminfo and AProcRoot/self/cgroup, and the limits under
// ACgroupRoot; nothing when meminfo cannot be read.
std::optional<TSFMemoryStatus> SFReadMemoryStatus(
    const QString& AProcRoot = QStringLiteral("/proc"),
    const QString& ACgroupRoot = QStringLiteral("/sys/fs/cgroup"));
