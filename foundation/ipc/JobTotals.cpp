#include "foundation/ipc/JobTotals.h"

#include "foundation/platform/RuntimeFolder.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Trace.h"

#include <QByteArray>
#include <QList>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr char kKind[] = "totals";

bool WriteAll(int AFd, const QByteArray& ABytes) {
  qsizetype done = 0;
  while (done < ABytes.size()) {
    const ssize_t n = ::write(AFd, ABytes.constData() + done, size_t(ABytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

}  // namespace

QString TSFJobTotals::Text() const {
  QString text = QStringLiteral("files %1, full %2, partial %3, not copied %4, not moved %5")
                     .arg(Files)
                     .arg(Full)
                     .arg(Partial)
                     .arg(NotCopied)
                     .arg(NotMoved);
  if (Cancelled) text += QStringLiteral(", cancelled");
  return text;
}

bool SFWriteJobTotals(const QString& AEventName, const TSFJobTotals& ATotals) {
  try {
    const TRuntimeFolder folder = TRuntimeFolder::Own();
    const QByteArray name = NamedObjectFileName(kKind, AEventName);
    const QByteArray temp = name + ".tmp";
    const QByteArray bytes =
        QByteArray::number(ATotals.Files) + ' ' + QByteArray::number(ATotals.Full) + ' ' +
        QByteArray::number(ATotals.Partial) + ' ' + QByteArray::number(ATotals.NotCopied) + ' ' +
        QByteArray::number(ATotals.NotMoved) + ' ' + (ATotals.Cancelled ? '1' : '0') + '\n';
    ::unlinkat(folder.Fd(), temp.constData(), 0);
    const int fd =
        ::openat(folder.Fd(), temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw EOSError(errno, QStringLiteral("Cannot make the job totals file"));
    const bool written = WriteAll(fd, bytes);
    ::close(fd);
    if (!written || ::renameat(folder.Fd(), temp.constData(), folder.Fd(), name.constData()) != 0) {
      const int err = errno;
      ::unlinkat(folder.Fd(), temp.constData(), 0);
      throw EOSError(err, QStringLiteral("Cannot write the job totals file"));
    }
    return true;
  } catch (const std::exception& e) {
    TraceException(e);
    return false;
  }
}

std::optional<TSFJobTotals> SFTakeJobTotals(const QString& AEventName) {
  try {
    const TRuntimeFolder folder = TRuntimeFolder::Own();
    const QByteArray name = NamedObjectFileName(kKind, AEventName);
    const int fd = ::openat(folder.Fd(), name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    char buffer[128];
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    ::unlinkat(folder.Fd(), name.constData(), 0);
    if (n <= 0) return std::nullopt;
    const QList<QByteArray> fields = QByteArray(buffer, n).trimmed().split(' ');
    if (fields.size() != 6) return std::nullopt;
    int values[5];
    for (int i = 0; i < 5; ++i) {
      bool ok = false;
      values[i] = fields[i].toInt(&ok);
      if (!ok || values[i] < 0) return std::nullopt;
    }
    return TSFJobTotals{values[0], values[1], values[2], values[3], values[4], fields[5] == "1"};
  } catch (const std::exception& e) {
    TraceException(e);
    return std::nullopt;
  }
}
