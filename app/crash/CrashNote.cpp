/*
 * Writes a one-line note from inside a fatal signal and turns it back into text at the next start.
 * Installing the handlers first copies the note's path into a global buffer, because the handler
 * may not allocate or call Qt; the handler only reads that buffer. Installing, reading and
 * removing resolve the same default path.
 */
#include "app/crash/CrashNote.h"

#include "foundation/platform/SystemFolders.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

char gNotePath[4096];
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Decimal digits of a non-negative number, without the C library's formatting.
size_t PutNumber(char* ABuffer, long long AValue) {
  // Digits come out lowest first and are then reversed: 139 gives 9, 3, 1 and is stored as 139.
  // Zero still yields one digit, and no terminator is written.
  char digits[24];
  size_t n = 0;
  do {
    digits[n++] = char('0' + AValue % 10);
    AValue /= 10;
  } while (AValue > 0 && n < sizeof digits);
  for (size_t i = 0; i < n; ++i) ABuffer[i] = digits[n - 1 - i];
  return n;
}

void OnFatalSignal(int ASignal) {
  const int saved = errno;
  // O_TRUNC replaces an older note, so the latest signal wins, and O_NOFOLLOW makes the open fail
  // on a symbolic link.
  const int fd = open(gNotePath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    char line[64];
    size_t n = 0;
    std::memcpy(line, "signal ", 7);
    n = 7;
    n += PutNumber(line + n, ASignal);
    line[n++] = ' ';
    n += PutNumber(line + n, static_cast<long long>(time(nullptr)));
    line[n++] = '\n';
    ssize_t ignored = write(fd, line, n);
    (void)ignored;
    close(fd);
  }
  errno = saved;
  // The handler was reset on entry: the signal now ends the process as usual.
  raise(ASignal);
}

QString NoteFile(const QString& AFile) { return AFile.isEmpty() ? SFCrashNoteFile() : AFile; }

}  // namespace

QString SFCrashNoteFile() { return XdgDataHome() + QStringLiteral("/Orvane/Steadfile/crash-note"); }

void SFInstallCrashNoteHandlers(const QString& AFile) {
  const QString file = NoteFile(AFile);
  QDir().mkpath(QFileInfo(file).absolutePath());
  const QByteArray path = QFile::encodeName(file);
  // A path of 4096 bytes or more leaves no room for its terminator; then no handler is installed.
  if (path.size() >= qsizetype(sizeof gNotePath)) return;
  std::memcpy(gNotePath, path.constData(), size_t(path.size()) + 1);

  // A stack overflow still reaches the handler on a stack of its own.
  static char alternateStack[64 * 1024];
  // The stack is static because it stays in use after this function returns.
  stack_t stack{};
  stack.ss_sp = alternateStack;
  stack.ss_size = sizeof alternateStack;
  sigaltstack(&stack, nullptr);

  struct sigaction action {};
  action.sa_handler = &OnFatalSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESETHAND restores the default action on entry, so the raise at the handler's end cannot
  // run the handler again.
  action.sa_flags = SA_RESETHAND | SA_ONSTACK;
  for (int sig : kSignals) sigaction(sig, &action, nullptr);
}

std::optional<QString> SFTakeCrashNote(const QString& AFile) {
  std::optional<QString> text = SFReadCrashNote(AFile);
  SFRemoveCrashNote(AFile);
  return text;
}

void SFRemoveCrashNote(const QString& AFile) { QFile::remove(NoteFile(AFile)); }

std::optional<QString> SFReadCrashNote(const QString& AFile) {
  const QString file = NoteFile(AFile);
  QFile note(file);
  if (!note.open(QIODevice::ReadOnly)) return std::nullopt;
  const QList<QByteArray> parts = note.read(256).trimmed().split(' ');
  note.close();
  // An empty file gives one part and is refused; "signal 11 1700000000" gives three.
  if (parts.size() != 3 || parts[0] != "signal") return std::nullopt;
  bool okSignal = false, okTime = false;
  const int sig = parts[1].toInt(&okSignal);
  const qint64 when = parts[2].toLongLong(&okTime);
  if (!okSignal || !okTime) return std::nullopt;
  const char* name = strsignal(sig);
  return QStringLiteral("The program ended on signal %1 (%2) at %3.")
      .arg(sig)
      .arg(QString::fromLocal8Bit(name ? name : "unknown"))
      .arg(QDateTime::fromSecsSinceEpoch(when).toString(Qt::ISODate));
}
