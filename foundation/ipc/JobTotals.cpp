/*
 * Passes the outcome of a job between two programs through small files in the runtime folder,
 * named by a kind and an event name. WriteBeside and TakeBeside do the file work for all four
 * kinds: totals, failure reason, missing sources and problem lines. Taking removes the file, so a
 * second take finds nothing. SFSweepAbandonedJobTotals later clears files whose event no longer
 * exists. Failures to write or read are traced here and do not reach the callers as exceptions.
 */
#include "foundation/ipc/JobTotals.h"

#include "foundation/platform/NamedObjects.h"
#include "foundation/platform/RuntimeFolder.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/Trace.h"

#include <QByteArray>
#include <QList>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include <cerrno>

namespace {

// A kind is the first part of its file's name. SFSweepAbandonedJobTotals lists the kinds itself,
// so a new kind must be added there too or its leftovers stay.
constexpr char kKind[] = "totals";
constexpr char kReasonKind[] = "reason";
constexpr char kMissingKind[] = "missing";
constexpr char kProblemsKind[] = "problems";
// The size limits are used by both the writer and the reader of a kind; lowering only the reader's
// would cut off the end of a valid file.
constexpr qsizetype kMaxProblemsBytes = 8 * 1024 * 1024;
constexpr qsizetype kMaxReasonBytes = 4096;
// Names beyond these are only counted.
constexpr int kMissingNamesKept = 20;
constexpr qsizetype kMaxMissingBytes = 256 * 1024;

// write may accept only part of the bytes, so the loop goes on from where it stopped. An
// interrupted call is repeated; a result of 0 counts as failure, which keeps the loop from running
// forever.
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

// Writes the bytes under the kind's name for the event: a temporary file, then a rename.
bool WriteBeside(const char* AKind, const QString& AEventName, const QByteArray& ABytes) {
  try {
    const TRuntimeFolder folder = TRuntimeFolder::Own();
    const QByteArray name = NamedObjectFileName(AKind, AEventName);
    // The temporary name is the same on each call for this kind and event. One left by a writer
    // that was killed must go first, or O_EXCL below would refuse to create the file.
    const QByteArray temp = name + ".tmp";
    ::unlinkat(folder.Fd(), temp.constData(), 0);
    const int fd =
        ::openat(folder.Fd(), temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw EOSError(errno, QStringLiteral("Cannot make the job totals file"));
    const bool written = WriteAll(fd, ABytes);
    ::close(fd);
    // The rename replaces an earlier file in one step, so a reader finds either the old content or
    // the complete new one, never half of it.
    if (!written || ::renameat(folder.Fd(), temp.constData(), folder.Fd(), name.constData()) != 0) {
      // Kept now because the unlinkat below may change errno.
      const int err = errno;
      ::unlinkat(folder.Fd(), temp.constData(), 0);
      throw EOSError(err, QStringLiteral("Cannot write the job totals file"));
    }
    return true;
  } catch (const std::exception& e) {
    // Only SFWriteJobTotals passes this failure on to its caller; the SFReport functions carry on
    // without the file.
    TraceException(e);
    return false;
  }
}

// Reads and removes what was written under the kind's name for the event.
std::optional<QByteArray> TakeBeside(const char* AKind, const QString& AEventName, qsizetype AMaxBytes) {
  try {
    const TRuntimeFolder folder = TRuntimeFolder::Own();
    const QByteArray name = NamedObjectFileName(AKind, AEventName);
    const int fd = ::openat(folder.Fd(), name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // No file is the ordinary case of nothing reported, so it is not traced.
    if (fd < 0) return std::nullopt;
    // The whole limit is allocated before reading, whatever the file's real size. Content beyond
    // the limit is not read, yet the file is still removed.
    QByteArray buffer(AMaxBytes, Qt::Uninitialized);
    qsizetype done = 0;
    while (done < AMaxBytes) {
      const ssize_t n = ::read(fd, buffer.data() + done, size_t(AMaxBytes - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += n;
    }
    ::close(fd);
    ::unlinkat(folder.Fd(), name.constData(), 0);
    // An empty file has been removed by now and looks to the caller like no file.
    if (done <= 0) return std::nullopt;
    buffer.truncate(done);
    return buffer;
  } catch (const std::exception& e) {
    TraceException(e);
    return std::nullopt;
  }
}

}  // namespace

QString TSFJobTotals::Text() const {
  // Each arg call fills the lowest marker left, so the order of the calls must follow the numbers
  // in the text.
  QString text = QStringLiteral("files %1, full %2, partial %3, not copied %4, not moved %5, skipped %6")
                     .arg(Files)
                     .arg(Full)
                     .arg(Partial)
                     .arg(NotCopied)
                     .arg(NotMoved)
                     .arg(Skipped);
  if (Cancelled) text += QStringLiteral(", cancelled");
  return text;
}

bool SFWriteJobTotals(const QString& AEventName, const TSFJobTotals& ATotals) {
  // Seven fields on one line: 3 files with 2 full and 1 partial give "3 2 1 0 0 0 0". Skipped
  // stands after the cancelled flag so that the first six positions are the same in both forms
  // SFTakeJobTotals accepts.
  const QByteArray bytes =
      QByteArray::number(ATotals.Files) + ' ' + QByteArray::number(ATotals.Full) + ' ' +
      QByteArray::number(ATotals.Partial) + ' ' + QByteArray::number(ATotals.NotCopied) + ' ' +
      QByteArray::number(ATotals.NotMoved) + ' ' + (ATotals.Cancelled ? '1' : '0') + ' ' +
      QByteArray::number(ATotals.Skipped) + '\n';
  return WriteBeside(kKind, AEventName, bytes);
}

std::optional<TSFJobTotals> SFTakeJobTotals(const QString& AEventName) {
  // Six numbers of at most 10 digits, the flag, six spaces and the line end come to 68 bytes, so
  // 128 is enough.
  const std::optional<QByteArray> bytes = TakeBeside(kKind, AEventName, 128);
  if (!bytes) return std::nullopt;
  const QList<QByteArray> fields = bytes->trimmed().split(' ');
  // Six fields from a program that does not count skipped files yet.
  if (fields.size() != 6 && fields.size() != 7) return std::nullopt;
  // A field that is not a number, or is negative, makes the caller reject the whole record instead
  // of returning part of it.
  const auto number = [&](int AIndex, int& AValue) {
    bool ok = false;
    AValue = fields[AIndex].toInt(&ok);
    return ok && AValue >= 0;
  };
  TSFJobTotals totals;
  if (!number(0, totals.Files) || !number(1, totals.Full) || !number(2, totals.Partial) ||
      !number(3, totals.NotCopied) || !number(4, totals.NotMoved))
    return std::nullopt;
  totals.Cancelled = fields[5] == "1";
  // With six fields Skipped keeps its default of 0.
  if (fields.size() == 7 && !number(6, totals.Skipped)) return std::nullopt;
  return totals;
}

void SFReportJobFailure(const QString& AEventName, const QString& AReason) {
  if (AEventName.isEmpty()) return;
  try {
    // Only a helper that waits has made the companion; nobody else would read the reason.
    TNamedEvent failed = TNamedEvent::Open(AEventName + QStringLiteral("Failed"));
    // Written before SetEvent, so a waiter woken by the event finds the reason in place. The limit
    // counts UTF-8 bytes, not characters. An empty reason leaves no file, but the event is still
    // set.
    if (!AReason.isEmpty()) WriteBeside(kReasonKind, AEventName, AReason.toUtf8().left(kMaxReasonBytes));
    failed.SetEvent();
  } catch (const std::exception&) {
    // No helper asked for the outcome.
  }
}

QString SFTakeJobFailureReason(const QString& AEventName) {
  const std::optional<QByteArray> bytes = TakeBeside(kReasonKind, AEventName, kMaxReasonBytes);
  return bytes ? QString::fromUtf8(*bytes) : QString();
}

void SFReportMissingSources(const QString& AEventName, const QStringList& APaths) {
  if (AEventName.isEmpty() || APaths.isEmpty()) return;
  // One name a line; names may hold any byte, so each is percent-encoded.
  QByteArray bytes = QByteArray::number(APaths.size()) + '\n';
  // The first line carries the full count, the rest at most 20 names: 25 missing sources give "25"
  // and 20 lines. Encoding turns a line end inside a name into %0A, so the line ends in the file
  // only separate names.
  for (const QString& path : APaths.mid(0, kMissingNamesKept)) bytes += PathCodec::Encode(path).toPercentEncoding() + '\n';
  WriteBeside(kMissingKind, AEventName, bytes.left(kMaxMissingBytes));
}

TSFMissingSources SFTakeMissingSources(const QString& AEventName) {
  TSFMissingSources missing;
  const std::optional<QByteArray> bytes = TakeBeside(kMissingKind, AEventName, kMaxMissingBytes);
  if (!bytes) return missing;
  QList<QByteArray> lines = bytes->split('\n');
  bool ok = false;
  missing.Count = lines.isEmpty() ? 0 : lines.takeFirst().toInt(&ok);
  // Without a valid count the names are dropped too, and the result is empty.
  if (!ok || missing.Count < 0) return {};
  // The line end after the last name leaves an empty piece after the split, which is skipped. No
  // more names are taken than the count allows.
  for (const QByteArray& line : lines)
    if (!line.isEmpty() && missing.Paths.size() < missing.Count)
      missing.Paths.append(PathCodec::Decode(QByteArray::fromPercentEncoding(line)));
  return missing;
}

void SFReportJobProblems(const QString& AEventName, const QStringList& ALines) {
  if (AEventName.isEmpty() || ALines.isEmpty()) return;
  // One line each; a line names a file, which may hold any byte, so each is
  // percent-encoded.
  QByteArray bytes = QByteArray::number(ALines.size()) + '\n';
  for (const QString& line : ALines) {
    const QByteArray encoded = PathCodec::Encode(line).toPercentEncoding() + '\n';
    // Stops at the first line that does not fit, so the file ends on a whole line. The count on
    // the first line still covers the ones left out.
    if (bytes.size() + encoded.size() > kMaxProblemsBytes) break;
    bytes += encoded;
  }
  WriteBeside(kProblemsKind, AEventName, bytes);
}

TSFJobProblems SFTakeJobProblems(const QString& AEventName) {
  TSFJobProblems problems;
  const std::optional<QByteArray> bytes = TakeBeside(kProblemsKind, AEventName, kMaxProblemsBytes);
  if (!bytes) return problems;
  QList<QByteArray> lines = bytes->split('\n');
  bool ok = false;
  // Count may be larger than the number of Lines, since the writer stops at its size limit.
  problems.Count = lines.isEmpty() ? 0 : lines.takeFirst().toInt(&ok);
  if (!ok || problems.Count < 0) return {};
  for (const QByteArray& line : lines)
    if (!line.isEmpty() && problems.Lines.size() < problems.Count)
      problems.Lines.append(PathCodec::Decode(QByteArray::fromPercentEncoding(line)));
  return problems;
}

int SFSweepAbandonedJobTotals() {
  int removed = 0;
  try {
    const TRuntimeFolder folder = TRuntimeFolder::Own();
    // closedir closes the descriptor given to fdopendir. The copy leaves the folder's own one open
    // for the fstatat and unlinkat calls in the loop.
    const int dirFd = ::dup(folder.Fd());
    if (dirFd < 0) return 0;
    DIR* dir = ::fdopendir(dirFd);
    // When fdopendir fails it has not taken over the descriptor, so it is closed here.
    if (!dir) {
      ::close(dirFd);
      return 0;
    }
    // A file being written this moment is left to its writer.
    const time_t cutoff = ::time(nullptr) - 10;
    while (const dirent* entry = ::readdir(dir)) {
      const QByteArray name(entry->d_name);
      QByteArray rest;
      // No kind with its dot is the start of another, so at most one matches. Names of other files
      // leave rest empty and are passed over.
      for (const char* kind : {kKind, kReasonKind, kMissingKind, kProblemsKind}) {
        const QByteArray prefix = QByteArray(kind) + '.';
        if (name.startsWith(prefix)) rest = name.mid(prefix.size());
      }
      if (rest.isEmpty()) continue;
      // What remains of an interrupted write is judged by the same event: "totals.X.tmp" and
      // "totals.X" both look for "ev.X".
      if (rest.endsWith(".tmp")) rest.chop(4);
      struct stat st {};
      if (::fstatat(folder.Fd(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
          st.st_mtime > cutoff)
        continue;
      // The waiter's event is gone: its helper ended without taking what was left for it.
      const QByteArray event = "ev." + rest;
      // Only ENOENT shows that the event is gone; after any other error the file is kept.
      if (::fstatat(folder.Fd(), event.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) continue;
      if (::unlinkat(folder.Fd(), name.constData(), 0) == 0) ++removed;
    }
    ::closedir(dir);
  } catch (const std::exception& e) {
    TraceException(e);
  }
  // After an exception this is the number removed up to then.
  return removed;
}
