#pragma once
// Shared helpers of the option-store tests.

#include "foundation/rtl/PathCodec.h"

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>

#include <sys/resource.h>
#include <csignal>

#include <fstream>

// Makes every file write past `bytes` fail with EFBIG, as a full disk would, even
// for root. Restores the limit when it goes out of scope.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &FOld);
    FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = FOld;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~TFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &FOld);
    std::signal(SIGXFSZ, FOldHandler);
  }

 private:
  rlimit FOld{};
  void (*FOldHandler)(int) = nullptr;
};

inline void WriteBytes(const QString& path, const QByteArray& bytes) {
  std::ofstream out(PathCodec::Encode(path).toStdString(), std::ios::binary | std::ios::trunc);
  out.write(bytes.constData(), bytes.size());
}

inline QStringList FilesIn(const QString& dir) {
  return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}
