#include "remotefs/ftp/client/FtpClient.h"

#include "remotefs/ftp/client/TlsLibrary.h"

#include "foundation/rtl/PathCodec.h"
#include "foundation/threads/CancelSignal.h"
#include "foundation/text/LiteTools.h"

#include <QDate>
#include <QMutex>
#include <QSet>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace {

// The longest a wait on the server goes without looking at the cancel of the thread's work.
constexpr qint64 kCancelSliceMs = 200;

qint64 SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

QMutex gCaLock;
QString gExtraCaFile;

QString SslErrorText() {
  const TTlsLibrary& tls = TlsLibrary();
  const unsigned long code = tls.ErrGetError();
  tls.ErrClearError();
  if (!code) return QStringLiteral("TLS failure");
  char text[256];
  tls.ErrErrorStringN(code, text, sizeof text);
  return QString::fromLatin1(text);
}

// A BIO over a non-blocking socket that never raises SIGPIPE: a peer that drops the
// connection must end a transfer with an error, not the process.
int BioWrite(BIO* bio, const char* data, int size) {
  const TTlsLibrary& tls = TlsLibrary();
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(tls.BioGetData(bio)));
  tls.BioClearFlags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
  const ssize_t n = ::send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
    tls.BioSetFlags(bio, BIO_FLAGS_WRITE | BIO_FLAGS_SHOULD_RETRY);
  return static_cast<int>(n);
}

int BioRead(BIO* bio, char* data, int size) {
  const TTlsLibrary& tls = TlsLibrary();
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(tls.BioGetData(bio)));
  tls.BioClearFlags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
  const ssize_t n = ::recv(fd, data, static_cast<size_t>(size), 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
    tls.BioSetFlags(bio, BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY);
  return static_cast<int>(n);
}

long BioCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

BIO_METHOD* SocketMethod() {
  static BIO_METHOD* method = [] {
    const TTlsLibrary& tls = TlsLibrary();
    BIO_METHOD* m = tls.BioMethNew(tls.BioGetNewIndex() | BIO_TYPE_SOURCE_SINK, "steadfile-ftp-socket");
    tls.BioMethSetWrite(m, BioWrite);
    tls.BioMethSetRead(m, BioRead);
    tls.BioMethSetCtrl(m, BioCtrl);
    tls.BioMethSetCreate(m, [](BIO* b) {
      TlsLibrary().BioSetInit(b, 1);
      return 1;
    });
    return m;
  }();
  return method;
}

bool IsNumericAddress(const QByteArray& host) {
  in6_addr buffer{};
  return inet_pton(AF_INET, host.constData(), &buffer) == 1 || inet_pton(AF_INET6, host.constData(), &buffer) == 1;
}

TDateTime ParseMlsxTime(const QByteArray& value, bool& ok) {
  ok = false;
  if (value.size() < 14) return 0;
  const int y = value.mid(0, 4).toInt(), mo = value.mid(4, 2).toInt(), d = value.mid(6, 2).toInt();
  const int h = value.mid(8, 2).toInt(), mi = value.mid(10, 2).toInt(), s = value.mid(12, 2).toInt();
  int ms = 0;
  if (value.size() > 15 && value[14] == '.') ms = value.mid(15, 3).leftJustified(3, '0').toInt();
  TDateTime date = 0, time = 0;
  if (!TryEncodeDate(y, mo, d, date) || !TryEncodeTime(h, mi, s, ms, time)) return 0;
  ok = true;
  return date + time;
}

QString FormatMlsxTime(TDateTime value) {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(value, y, mo, d, h, mi, s, ms);
  return QString::asprintf("%04d%02d%02d%02d%02d%02d", y, mo, d, h, mi, s);
}

int MonthOf(const QByteArray& token) {
  static const char* months[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  const QByteArray lower = token.toLower();
  for (int i = 0; i < 12; ++i)
    if (lower == months[i]) return i + 1;
  return 0;
}

// "2024-05-01" of a listing in the long ISO style; false when the token is none.
bool IsIsoDate(const QByteArray& token, int& year, int& month, int& day) {
  if (token.size() != 10 || token[4] != '-' || token[7] != '-') return false;
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!isdigit(static_cast<unsigned char>(token[i]))) return false;
  year = token.left(4).toInt();
  month = token.mid(5, 2).toInt();
  day = token.mid(8, 2).toInt();
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// "12:00", "12:00:59" or "12:00:59.123456789"; false when the token is none.
bool IsClock(const QByteArray& token, int& hour, int& minute, int& second) {
  const QList<QByteArray> parts = token.split(':');
  if (parts.size() < 2 || parts.size() > 3) return false;
  bool ok1 = false, ok2 = false, ok3 = true;
  hour = parts[0].toInt(&ok1);
  minute = parts[1].toInt(&ok2);
  second = parts.size() == 3 ? parts[2].split('.').first().toInt(&ok3) : 0;
  return ok1 && ok2 && ok3 && hour < 24 && minute < 60 && second < 61;
}

// "+0200" after an ISO time: its offset from UTC in minutes.
bool IsZone(const QByteArray& token, int& minutes) {
  if (token.size() != 5 || (token[0] != '+' && token[0] != '-')) return false;
  for (int i = 1; i < 5; ++i)
    if (!isdigit(static_cast<unsigned char>(token[i]))) return false;
  minutes = (token.mid(1, 2).toInt() * 60 + token.mid(3, 2).toInt()) * (token[0] == '-' ? -1 : 1);
  return true;
}

bool ParseUnixListLine(const QByteArray& line, TFtpListEntry& entry) {
  if (line.isEmpty() || !QByteArray("-dlbcps").contains(line[0])) return false;
  // Tokens with their start positions, so the name keeps its blanks.
  QList<QPair<int, QByteArray>> tokens;
  int i = 0;
  while (i < line.size() && tokens.size() < 10) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const int start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) tokens.append({start, line.mid(start, i - start)});
  }
  // The date: "Jan 05 2021" / "Jan 05 12:34", or in the ISO style "2021-01-05 12:34"
  // (seconds, a fraction and a zone may follow). The size stands right before it.
  int m = -1, last = -1;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, zone = 0;
  bool zoned = false;
  for (int k = 3; k < tokens.size() - 1 && k <= 6 && m < 0; ++k) {
    if (MonthOf(tokens[k].second) && tokens[k + 1].second.toInt() > 0 && k + 2 < tokens.size()) {
      m = k;
      last = k + 2;
      month = MonthOf(tokens[k].second);
      day = tokens[k + 1].second.toInt();
      const QByteArray yearOrTime = tokens[k + 2].second;
      if (yearOrTime.contains(':')) {
        hour = yearOrTime.left(yearOrTime.indexOf(':')).toInt();
        minute = yearOrTime.mid(yearOrTime.indexOf(':') + 1).toInt();
        const QDate today = QDate::currentDate();
        year = today.year();
        if (QDate(year, month, qMin(day, 28)) > today.addDays(1)) --year;
      } else {
        year = yearOrTime.toInt();
      }
    } else if (IsIsoDate(tokens[k].second, year, month, day) && IsClock(tokens[k + 1].second, hour, minute, second)) {
      m = k;
      last = k + 1;
      // A zone follows only a time with seconds (the full ISO style); after a bare
      // "12:34" a token like "+0200" is the start of the name.
      if (tokens[k + 1].second.count(':') == 2 && k + 2 < tokens.size() && IsZone(tokens[k + 2].second, zone)) {
        zoned = true;
        last = k + 2;
      }
    }
  }
  if (m < 0) return false;
  // The name starts after one blank past the time, year or zone token.
  const int timeEnd = tokens[last].first + tokens[last].second.size();
  if (timeEnd + 1 > line.size()) return false;
  QByteArray name = line.mid(timeEnd + 1);
  switch (line[0]) {
    case 'd': entry.Kind = TFtpListEntry::Directory; break;
    case 'l': {
      // "name -> text": a name holding " -> " makes the split ambiguous; the listing's
      // reader settles it by the server's list of names.
      entry.Kind = TFtpListEntry::SymbolicLink;
      const int arrow = name.indexOf(" -> ");
      if (arrow >= 0) {
        entry.LinkText = PathCodec::Decode(name.mid(arrow + 4));
        name = name.left(arrow);
      }
      break;
    }
    case 'b': entry.Kind = TFtpListEntry::BlockDevice; break;
    case 'c': entry.Kind = TFtpListEntry::CharDevice; break;
    case 'p': entry.Kind = TFtpListEntry::Fifo; break;
    case 's': entry.Kind = TFtpListEntry::Socket; break;
    default: entry.Kind = TFtpListEntry::File;
  }
  entry.Name = PathCodec::Decode(name);
  bool ok = false;
  entry.Size = tokens[m - 1].second.toLongLong(&ok);
  // A link's size column is the length of the text it points by, not the size of what
  // the server serves through it: unknown until asked.
  entry.SizeAvailable = ok && entry.Kind != TFtpListEntry::SymbolicLink;
  if (entry.Kind == TFtpListEntry::SymbolicLink) entry.Size = 0;
  TDateTime date = 0, time = 0;
  if (TryEncodeDate(year, month, day, date) && TryEncodeTime(hour, minute, qMin(second, 59), 0, time)) {
    // A zone given with the time says exactly where it stands.
    entry.ModifiedGMT = zoned ? date + time - zone / (24.0 * 60.0) : LocalToGMT(date + time);
    entry.ModifiedAvailable = true;
  }
  return true;
}

bool ParseDosListLine(const QByteArray& line, TFtpListEntry& entry) {
  // "01-31-20  10:15PM       <DIR>          name" or "... 1234 name"
  const QList<QByteArray> parts = line.simplified().split(' ');
  if (parts.size() < 4 || parts[0].count('-') != 2) return false;
  const QList<QByteArray> mdy = parts[0].split('-');
  // "01-31-20": numbers only (a Unix line's "drwxr-xr-x" holds two dashes too).
  for (const QByteArray& number : mdy) {
    if (number.isEmpty()) return false;
    for (char c : number)
      if (!isdigit(static_cast<unsigned char>(c))) return false;
  }
  int year = mdy[2].toInt();
  if (year < 100) year += year < 70 ? 2000 : 1900;
  QByteArray clock = parts[1].toUpper();
  const bool pm = clock.endsWith("PM");
  clock.chop(clock.endsWith("AM") || clock.endsWith("PM") ? 2 : 0);
  int hour = clock.left(clock.indexOf(':')).toInt() % 12 + (pm ? 12 : 0);
  if (!pm && !parts[1].toUpper().endsWith("AM")) hour = clock.left(clock.indexOf(':')).toInt();
  const int minute = clock.mid(clock.indexOf(':') + 1).toInt();
  // The name is what follows the size or <DIR> field, after its blanks.
  int at = line.indexOf(parts[2], line.indexOf(parts[1]) + parts[1].size());
  at += parts[2].size();
  while (at < line.size() && line[at] == ' ') ++at;
  entry.Name = PathCodec::Decode(line.mid(at));
  if (parts[2] == "<DIR>") {
    entry.Kind = TFtpListEntry::Directory;
  } else {
    entry.Kind = TFtpListEntry::File;
    entry.Size = parts[2].toLongLong(&entry.SizeAvailable);
  }
  TDateTime date = 0, time = 0;
  if (TryEncodeDate(year, mdy[0].toInt(), mdy[1].toInt(), date) && TryEncodeTime(hour, minute, 0, 0, time)) {
    entry.ModifiedGMT = LocalToGMT(date + time);
    entry.ModifiedAvailable = true;
  }
  return !entry.Name.isEmpty();
}

QList<QByteArray> Lines(const QByteArray& text) {
  QList<QByteArray> lines;
  for (QByteArray line : text.split('\n')) {
    if (line.endsWith('\r')) line.chop(1);
    if (!line.isEmpty()) lines.append(line);
  }
  return lines;
}

bool IsDotName(const QString& name) { return name == u"." || name == u".."; }
// "." and ".." name the folder and its parent in a listing; the same names listed as
// files are kept, for the caller to refuse and report.
bool IsFolderAlias(const TFtpListEntry& entry) {
  return IsDotName(entry.Name) && entry.Kind != TFtpListEntry::File;
}

}  // namespace

EFtpReplyError::EFtpReplyError(int code, const QString& text) : EFtpError(text), FCode(code) {}

bool ParseMlsxLine(const QByteArray& rawLine, TFtpListEntry& entry) {
  QByteArray line = rawLine;
  if (line.startsWith(' ')) line.remove(0, 1);
  const int blank = line.indexOf(' ');
  if (blank < 0) return false;
  entry = TFtpListEntry();
  entry.FromMLST = true;
  entry.Name = PathCodec::Decode(line.mid(blank + 1));
  for (const QByteArray& fact : line.left(blank).split(';')) {
    const int eq = fact.indexOf('=');
    if (eq <= 0) continue;
    const QByteArray key = fact.left(eq).toLower(), value = fact.mid(eq + 1);
    if (key == "type") {
      const QByteArray type = value.toLower();
      if (type == "file") entry.Kind = TFtpListEntry::File;
      else if (type == "dir") entry.Kind = TFtpListEntry::Directory;
      else if (type == "cdir" || type == "pdir") {
        entry.Name = QStringLiteral(".");
        entry.Kind = TFtpListEntry::Other;  // the folder itself or its parent, never an entry of it
      } else if (type.startsWith("os.unix=slink") || type.startsWith("os.unix=symlink"))
        entry.Kind = TFtpListEntry::SymbolicLink;
      else entry.Kind = TFtpListEntry::Other;
    } else if (key == "size" || key == "sizd") {
      entry.Size = value.toLongLong(&entry.SizeAvailable);
    } else if (key == "modify") {
      entry.ModifiedGMT = ParseMlsxTime(value, entry.ModifiedAvailable);
    } else if (key == "unique") {
      entry.Unique = QString::fromLatin1(value.left(256));
    } else if (key == "win32.ea") {
      bool ok = false;
      const quint32 attributes =
          value.toLower().startsWith("0x") ? value.mid(2).toUInt(&ok, 16) : value.toUInt(&ok, 10);
      entry.HasWin32Attributes = ok;
      entry.Win32Attributes = ok ? attributes : 0;
    }
  }
  // As in LIST: what a link leads to is found by asking for it.
  if (entry.Kind == TFtpListEntry::SymbolicLink) {
    entry.Size = 0;
    entry.SizeAvailable = false;
  }
  return true;
}

bool ParseListingLine(const QByteArray& line, bool machine, TFtpListEntry& entry) {
  entry = TFtpListEntry();
  const bool parsed = machine ? ParseMlsxLine(line, entry) : (ParseUnixListLine(line, entry) || ParseDosListLine(line, entry));
  return parsed && !IsFolderAlias(entry);
}

qint64 ListEntryCost(const TFtpListEntry& entry) {
  // The entry, its name's characters and the string's own header and allocation.
  return qint64(sizeof(TFtpListEntry)) + qint64(entry.Name.size() + entry.LinkText.size() + entry.Unique.size()) * 2 +
         32 + (entry.LinkText.isEmpty() ? 0 : 32) + (entry.Unique.isEmpty() ? 0 : 32);
}

static std::vector<TFtpListEntry> ParseLines(const QByteArray& text, bool machine) {
  std::vector<TFtpListEntry> result;
  for (const QByteArray& line : Lines(text)) {
    TFtpListEntry entry;
    if (ParseListingLine(line, machine, entry)) result.push_back(std::move(entry));
  }
  return result;
}

std::vector<TFtpListEntry> ParseMlsxLines(const QByteArray& text) { return ParseLines(text, true); }

std::vector<TFtpListEntry> ParseListLines(const QByteArray& text) { return ParseLines(text, false); }

// ---------------------------------------------------------------- channel

struct TFtpClient::Channel {
  int Fd = -1;
  SSL* Ssl = nullptr;
  int TimeoutMs = 30000;
  QByteArray Pending;  // bytes read past the last reply line
  bool Eof = false;
  // The steady-clock time the current exchange must end by (0: none), and what to say then.
  qint64 DeadlineAt = 0;
  QString DeadlineText;

  ~Channel() { Close(); }

  void Close() {
    if (Ssl) {
      TlsLibrary().Free(Ssl);
      Ssl = nullptr;
    }
    if (Fd >= 0) {
      ::close(Fd);
      Fd = -1;
    }
  }

  // A server that sends a little now and then passes every single wait; the exchange's
  // deadline ends it all the same.
  void CheckDeadline() const {
    if (DeadlineAt > 0 && SteadyMs() >= DeadlineAt) throw EFtpTimeout(DeadlineText);
  }

  // Waits in short slices, so the cancel of the thread's work ends a wait on a silent
  // server within one slice.
  void Wait(short events) {
    pollfd p{Fd, events, 0};
    const qint64 silentUntil = SteadyMs() + TimeoutMs;
    for (;;) {
      CheckDeadline();
      CheckThisThreadNotCancelled();
      const qint64 now = SteadyMs();
      if (now >= silentUntil) throw EFtpError(QStringLiteral("The server did not answer within %1 ms").arg(TimeoutMs));
      qint64 wait = std::min<qint64>(silentUntil - now, kCancelSliceMs);
      if (DeadlineAt > 0) wait = std::min<qint64>(wait, std::max<qint64>(DeadlineAt - now, 1));
      const int rc = ::poll(&p, 1, static_cast<int>(wait));
      if (rc > 0) return;
      if (rc < 0 && errno != EINTR)
        throw EFtpError(QStringLiteral("poll failed: %1").arg(QString::fromLocal8Bit(strerror(errno))));
    }
  }

  // Bytes read, 0 at the peer's end.
  qint64 Recv(char* buffer, qint64 size) {
    if (Eof) return 0;
    CheckDeadline();
    for (;;) {
      if (Ssl) {
        const TTlsLibrary& tls = TlsLibrary();
        size_t got = 0;
        if (tls.ReadEx(Ssl, buffer, static_cast<size_t>(size), &got) == 1) return static_cast<qint64>(got);
        const int err = tls.GetError(Ssl, 0);
        if (err == SSL_ERROR_WANT_READ) { Wait(POLLIN); continue; }
        if (err == SSL_ERROR_WANT_WRITE) { Wait(POLLOUT); continue; }
        if (err == SSL_ERROR_ZERO_RETURN || (err == SSL_ERROR_SYSCALL && tls.ErrPeekError() == 0)) {
          Eof = true;
          return 0;
        }
        throw EFtpError(QStringLiteral("TLS read failed: %1").arg(SslErrorText()));
      }
      const ssize_t n = ::recv(Fd, buffer, static_cast<size_t>(size), 0);
      if (n > 0) return n;
      if (n == 0) {
        Eof = true;
        return 0;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) { Wait(POLLIN); continue; }
      if (errno == EINTR) continue;
      if (errno == ECONNRESET) throw EFtpConnClosed(QStringLiteral("The server reset the connection"));
      throw EFtpError(QStringLiteral("recv failed: %1").arg(QString::fromLocal8Bit(strerror(errno))));
    }
  }

  void SendAll(const char* data, qint64 size) {
    while (size > 0) {
      if (Ssl) {
        const TTlsLibrary& tls = TlsLibrary();
        size_t done = 0;
        if (tls.WriteEx(Ssl, data, static_cast<size_t>(size), &done) == 1) {
          data += done;
          size -= static_cast<qint64>(done);
          continue;
        }
        const int err = tls.GetError(Ssl, 0);
        if (err == SSL_ERROR_WANT_READ) { Wait(POLLIN); continue; }
        if (err == SSL_ERROR_WANT_WRITE) { Wait(POLLOUT); continue; }
        throw EFtpConnClosed(QStringLiteral("TLS write failed: %1").arg(SslErrorText()));
      }
      const ssize_t n = ::send(Fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
      if (n >= 0) {
        data += n;
        size -= n;
        continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) { Wait(POLLOUT); continue; }
      if (errno == EINTR) continue;
      if (errno == EPIPE || errno == ECONNRESET) throw EFtpConnClosed(QStringLiteral("The server closed the connection"));
      throw EFtpError(QStringLiteral("send failed: %1").arg(QString::fromLocal8Bit(strerror(errno))));
    }
  }

  void ConnectTo(const QByteArray& address, int family, quint16 port) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (family == AF_INET6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
      a->sin6_family = AF_INET6;
      a->sin6_port = htons(port);
      inet_pton(AF_INET6, address.constData(), &a->sin6_addr);
      length = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&storage);
      a->sin_family = AF_INET;
      a->sin_port = htons(port);
      inet_pton(AF_INET, address.constData(), &a->sin_addr);
      length = sizeof *a;
    }
    Fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (Fd < 0) throw EFtpError(QStringLiteral("socket failed: %1").arg(QString::fromLocal8Bit(strerror(errno))));
    if (::connect(Fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
      if (errno != EINPROGRESS)
        throw EFtpError(QStringLiteral("Cannot connect to %1:%2: %3")
                            .arg(QString::fromLatin1(address)).arg(port).arg(QString::fromLocal8Bit(strerror(errno))));
      Wait(POLLOUT);
      int error = 0;
      socklen_t len = sizeof error;
      ::getsockopt(Fd, SOL_SOCKET, SO_ERROR, &error, &len);
      if (error != 0)
        throw EFtpError(QStringLiteral("Cannot connect to %1:%2: %3")
                            .arg(QString::fromLatin1(address)).arg(port).arg(QString::fromLocal8Bit(strerror(error))));
    }
    const int one = 1;
    ::setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }

  void StartTls(SSL_CTX* context, const QByteArray& host, SSL_SESSION* session) {
    const TTlsLibrary& tls = TlsLibrary();
    Ssl = tls.New(context);
    if (!Ssl) throw EFtpError(SslErrorText());
    BIO* bio = tls.BioNew(SocketMethod());
    tls.BioSetData(bio, reinterpret_cast<void*>(static_cast<intptr_t>(Fd)));
    tls.SetBio(Ssl, bio, bio);
    if (IsNumericAddress(host)) {
      tls.X509VerifyParamSet1IpAsc(tls.Get0Param(Ssl), host.constData());
    } else {
      // The server name indication.
      tls.Ctrl(Ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
               const_cast<char*>(host.constData()));
      tls.Set1Host(Ssl, host.constData());
    }
    if (session) tls.SetSession(Ssl, session);
    for (;;) {
      if (tls.Connect(Ssl) == 1) return;
      const int err = tls.GetError(Ssl, 0);
      if (err == SSL_ERROR_WANT_READ) { Wait(POLLIN); continue; }
      if (err == SSL_ERROR_WANT_WRITE) { Wait(POLLOUT); continue; }
      const long verify = tls.GetVerifyResult(Ssl);
      if (verify != X509_V_OK)
        throw EFtpError(QStringLiteral("The server's certificate is not trusted: %1")
                            .arg(QString::fromLatin1(tls.X509VerifyCertErrorString(verify))));
      throw EFtpError(QStringLiteral("TLS handshake failed: %1").arg(SslErrorText()));
    }
  }

  // Sends the TLS close; waits for nothing.
  void ShutdownTls() {
    if (Ssl) TlsLibrary().Shutdown(Ssl);
  }
};

// ---------------------------------------------------------------- client

namespace {

SSL_CTX* NewClientContext() {
  // The first use of TLS loads the library; a system without it fails the login here.
  const TTlsLibrary& tls = TlsLibrary();
  SSL_CTX* context = tls.CtxNew(tls.TlsClientMethod());
  if (!context) throw EFtpError(SslErrorText());
  tls.CtxCtrl(context, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
  tls.CtxSetVerify(context, SSL_VERIFY_PEER, nullptr);
  tls.CtxSetDefaultVerifyPaths(context);
  // No client-side session cache: under TLS 1.3 OpenSSL drops a cached session once it
  // was resumed and marks it spent, so the control session would resume only the first
  // data connection, and servers that insist on reuse would refuse every later one.
  tls.CtxCtrl(context, SSL_CTRL_SET_SESS_CACHE_MODE, SSL_SESS_CACHE_OFF, nullptr);
  QMutexLocker lock(&gCaLock);
  QByteArray caFile = PathCodec::Encode(gExtraCaFile);
  if (caFile.isEmpty()) caFile = qgetenv("STEADFILE_HTTP_CA_FILE");
  if (!caFile.isEmpty() && tls.CtxLoadVerifyLocations(context, caFile.constData(), nullptr) != 1) {
    tls.CtxFree(context);
    throw EFtpError(QStringLiteral("The CA file %1 cannot be read").arg(PathCodec::Decode(caFile)));
  }
  return context;
}

}  // namespace

void TFtpClient::SetExtraCaFile(const QString& file) {
  QMutexLocker lock(&gCaLock);
  gExtraCaFile = file;
}

TFtpClient::TFtpClient() = default;

TFtpClient::~TFtpClient() { Disconnect(); }

bool TFtpClient::Connected() const { return FControl && FControl->Fd >= 0 && !FControl->Eof; }

void TFtpClient::Disconnect() {
  FData.reset();
  if (FListener >= 0) {
    ::close(FListener);
    FListener = -1;
  }
  FControl.reset();
  FAsyncReadStarted = FAsyncWriteStarted = false;
  FReadFailure = nullptr;
  FWorkingDirKnown = false;
  FLastReplyMs = -1;
}

QByteArray TFtpClient::Wire(const QString& path) const {
  const QByteArray bytes = PathCodec::Encode(path);
  if (bytes.contains('\r') || bytes.contains('\n') || bytes.contains('\0'))
    throw EFtpError(QStringLiteral("A name holding a line break or NUL cannot be sent to an FTP server"));
  return bytes;
}

void TFtpClient::SendLine(const QByteArray& line) {
  if (!FControl) throw EFtpConnClosed(QStringLiteral("Not connected"));
  FSent.append(line.startsWith("PASS ") ? QByteArray("PASS ***") : line);
  const QByteArray wire = line + "\r\n";
  FControl->SendAll(wire.constData(), wire.size());
}

static qint32 DeadlineOf(const TFtpSettings& settings) {
  return settings.DeadlineMs > 0 ? settings.DeadlineMs : 300000;
}

static QString DeadlineText(const QString& what, qint32 ms) {
  return QStringLiteral("The server did not complete %1 within %2 ms").arg(what).arg(ms);
}

void TFtpClient::StartDeadline(Channel& channel, const QString& what) {
  const qint32 ms = DeadlineOf(FSettings);
  channel.DeadlineAt = SteadyMs() + ms;
  channel.DeadlineText = DeadlineText(what, ms);
  if (FExchangeEndMs > 0 && FExchangeEndMs <= channel.DeadlineAt) {
    channel.DeadlineAt = FExchangeEndMs;
    channel.DeadlineText = FExchangeText;
  }
}

// A login or a listing is many replies and maybe a data connection: each gets its own
// deadline, none past the whole exchange's, so a server cannot stretch it reply by reply.
struct TFtpClient::TExchange {
  TFtpClient* Client;
  qint64 OuterEndMs;
  QString OuterText;
  TExchange(TFtpClient* client, const QString& what)
      : Client(client), OuterEndMs(client->FExchangeEndMs), OuterText(client->FExchangeText) {
    const qint32 ms = DeadlineOf(client->FSettings);
    const qint64 end = SteadyMs() + ms;
    if (OuterEndMs > 0 && OuterEndMs <= end) return;
    client->FExchangeEndMs = end;
    client->FExchangeText = DeadlineText(what, ms);
  }
  TExchange(TExchange&& other) noexcept
      : Client(std::exchange(other.Client, nullptr)),
        OuterEndMs(other.OuterEndMs),
        OuterText(other.OuterText) {}
  ~TExchange() {
    if (!Client) return;
    Client->FExchangeEndMs = OuterEndMs;
    Client->FExchangeText = OuterText;
    if (Client->FControl) Client->FControl->DeadlineAt = OuterEndMs;
  }
};

TFtpClient::TExchange TFtpClient::OpenExchange(const QString& what) {
  return TExchange(this, what);
}

TFtpClient::TReply TFtpClient::ReadReply() {
  if (!FControl) throw EFtpConnClosed(QStringLiteral("Not connected"));
  TReply reply;
  QByteArray first;
  // Started by Command before its line went out; a reply that comes of itself (the
  // greeting, a transfer's end) starts it here.
  if (FControl->DeadlineAt == 0 || FControl->DeadlineAt == FExchangeEndMs)
    StartDeadline(*FControl, QStringLiteral("its reply"));
  struct TEnd {
    TFtpClient* Client;
    ~TEnd() {
      if (Client->FControl) Client->FControl->DeadlineAt = Client->FExchangeEndMs;
    }
  } end{this};
  for (;;) {
    int eol = FControl->Pending.indexOf('\n');
    try {
      while (eol < 0) {
        char buffer[4096];
        const qint64 n = FControl->Recv(buffer, sizeof buffer);
        if (n == 0) throw EFtpConnClosed(QStringLiteral("The server closed the control connection"));
        FControl->Pending.append(buffer, n);
        if (FControl->Pending.size() > 1 << 20) throw EFtpError(QStringLiteral("Reply line too long"));
        eol = FControl->Pending.indexOf('\n');
      }
    } catch (const EFtpError& e) {
      // A reply that never came or came half may still arrive and be taken for the
      // next command's: this control connection is done.
      Disconnect();
      HealthOf(e);
      throw;
    }
    QByteArray line = FControl->Pending.left(eol);
    FControl->Pending.remove(0, eol + 1);
    if (line.endsWith('\r')) line.chop(1);
    if (!reply.Text.isEmpty()) reply.Text += '\n';
    reply.Text += line;
    if (reply.Text.size() > FSettings.MaxReplyBytes) {
      // The rest of the reply would still come: this connection is out of step for good.
      Disconnect();
      Health(TFtpHealth::Failed);
      throw EFtpError(
          QStringLiteral("The server's reply is longer than %1 bytes").arg(FSettings.MaxReplyBytes));
    }
    if (first.isEmpty()) {
      if (line.size() < 3 || !isdigit(line[0]) || !isdigit(line[1]) || !isdigit(line[2]))
        throw EFtpError(QStringLiteral("Malformed reply: %1").arg(QString::fromUtf8(line)));
      first = line.left(3);
      reply.Code = first.toInt();
      if (reply.Code == 421)
        Health(TFtpHealth::Failed, QString::fromUtf8(line));  // the server is closing this connection
      if (line.size() == 3 || line[3] != '-') {
        FLastReplyMs = SteadyMs();
        return reply;
      }
    } else if (line.startsWith(first + ' ') || line == first) {
      FLastReplyMs = SteadyMs();
      return reply;
    }
  }
}

TFtpClient::TReply TFtpClient::Command(const QByteArray& line) {
  if (!FControl) throw EFtpConnClosed(QStringLiteral("Not connected"));
  // The reply's deadline counts from the first byte asked: sending belongs to it.
  StartDeadline(*FControl, QStringLiteral("its reply"));
  try {
    SendLine(line);
  } catch (...) {
    if (FControl) FControl->DeadlineAt = FExchangeEndMs;
    throw;
  }
  return ReadReply();
}

TFtpClient::TReply TFtpClient::Expect(const QByteArray& line, std::initializer_list<int> codes) {
  const TReply reply = Command(line);
  for (int code : codes)
    if (reply.Code == code) return reply;
  if (reply.Code >= 400) throw EFtpReplyError(reply.Code, QString::fromUtf8(reply.Text));
  throw EFtpError(QStringLiteral("Unexpected reply to %1: %2")
                      .arg(QString::fromUtf8(line.startsWith("PASS ") ? QByteArray("PASS") : line.left(4)),
                           QString::fromUtf8(reply.Text)));
}

void TFtpClient::Connect() {
  Disconnect();
  FSent.clear();
  FCanUseMLS = FRestStream = FHasMFMT = FHasMDTM = FUtf8 = false;
  if (!FSettings.DashA) FSettings.DashA = std::make_shared<std::atomic<int>>(int(TFtpDashA::Unknown));
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const QByteArray host = FSettings.Host.toUtf8();
  const int rc = ::getaddrinfo(host.constData(), nullptr, &hints, &found);
  if (rc != 0 || !found)
    throw EFtpError(QStringLiteral("Cannot resolve %1: %2").arg(FSettings.Host, QString::fromLocal8Bit(gai_strerror(rc))));
  char numeric[INET6_ADDRSTRLEN] = {};
  FPeerFamily = found->ai_family;
  if (found->ai_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(found->ai_addr)->sin6_addr, numeric, sizeof numeric);
  else
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, numeric, sizeof numeric);
  ::freeaddrinfo(found);
  FPeerAddress = numeric;

  FControl = std::make_unique<Channel>();
  FControl->TimeoutMs = FSettings.TimeoutMs > 0 ? FSettings.TimeoutMs : 30000;
  // Connecting, the greeting, TLS, the login and the features are one exchange.
  const TExchange login = OpenExchange(QStringLiteral("the login"));
  FControl->DeadlineAt = FExchangeEndMs;
  try {
    FControl->ConnectTo(FPeerAddress, FPeerFamily, FSettings.Port);
    TReply greeting = ReadReply();
    while (greeting.Code == 120) greeting = ReadReply();
    if (greeting.Code != 220) throw EFtpReplyError(greeting.Code, QString::fromUtf8(greeting.Text));
    if (FSettings.UseTls) {
      Expect("AUTH TLS", {234});
      FTlsContext.reset(NewClientContext(), [](void* c) { TlsLibrary().CtxFree(static_cast<SSL_CTX*>(c)); });
      FControl->StartTls(static_cast<SSL_CTX*>(FTlsContext.get()), host, nullptr);
    }
    Login();
    if (FSettings.UseTls) {
      Expect("PBSZ 0", {200});
      Expect("PROT P", {200});
    }
    ReadFeatures();
    if (FUtf8) Command("OPTS UTF8 ON");
    // Binary transfers: in the ASCII default servers may rewrite line ends.
    Expect("TYPE I", {200});
  } catch (...) {
    Disconnect();
    throw;
  }
}

void TFtpClient::Login() {
  const TReply user = Command("USER " + FSettings.Username.toUtf8());
  if (user.Code == 230) return;
  if (user.Code != 331 && user.Code != 332) throw EFtpReplyError(user.Code, QString::fromUtf8(user.Text));
  Expect("PASS " + FSettings.Password.toUtf8(), {230, 202});
}

void TFtpClient::ReadFeatures() {
  const TReply features = Command("FEAT");
  if (features.Code != 211) return;
  for (QByteArray line : features.Text.split('\n')) {
    line = line.trimmed().toUpper();
    if (line.startsWith("MLST")) FCanUseMLS = true;
    else if (line == "REST STREAM") FRestStream = true;
    else if (line == "UTF8") FUtf8 = true;
    else if (line.startsWith("MFMT")) FHasMFMT = true;
    else if (line.startsWith("MDTM")) FHasMDTM = true;
  }
}

void TFtpClient::Noop() { Expect("NOOP", {200}); }

bool TFtpClient::AnsweredWithin(qint64 AMs) const {
  return Connected() && FLastReplyMs >= 0 && SteadyMs() - FLastReplyMs < AMs;
}

void TFtpClient::ChangeDir(const QString& path, bool reuse) {
  // A copy job asks for the same folder file after file; only an absolute path names
  // the same folder every time.
  const bool absolute = path.startsWith(u'/');
  if (reuse && absolute && FWorkingDirKnown && FWorkingDir == path && Connected()) return;
  FWorkingDirKnown = false;
  Expect("CWD " + Wire(path), {250, 200});
  FWorkingDir = path;
  FWorkingDirKnown = absolute;
}

QString TFtpClient::CurrentDir() {
  const TReply reply = Command("PWD");
  if (reply.Code != 257) return QString();
  // 257 "<path>" comment; a quote inside the path is doubled.
  const QByteArray text = reply.Text.mid(4);
  const qsizetype open = text.indexOf('"');
  if (open < 0) return QString();
  QByteArray path;
  for (qsizetype i = open + 1; i < text.size(); ++i) {
    if (text[i] != '"') {
      path += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == '"') {
      path += '"';
      ++i;
    } else {
      return path.startsWith('/') ? PathCodec::Decode(path) : QString();
    }
  }
  return QString();
}

void TFtpClient::MakeDir(const QString& path) { Expect("MKD " + Wire(path), {257, 250}); }

void TFtpClient::RemoveDir(const QString& path) { Expect("RMD " + Wire(path), {250}); }

void TFtpClient::Delete(const QString& path) { Expect("DELE " + Wire(path), {250}); }

void TFtpClient::Rename(const QString& from, const QString& to) {
  Expect("RNFR " + Wire(from), {350});
  Expect("RNTO " + Wire(to), {250});
}

qint64 TFtpClient::Size(const QString& path, int* replyCode, QString* replyText) {
  const TReply reply = Command("SIZE " + Wire(path));
  if (replyCode) *replyCode = reply.Code;
  if (replyText) *replyText = QString::fromUtf8(reply.Text);
  if (reply.Code != 213) return -1;
  bool ok = false;
  const qint64 size = reply.Text.mid(4).trimmed().toLongLong(&ok);
  return ok ? size : -1;
}

TDateTime TFtpClient::FileDate(const QString& path) {
  const TReply reply = Command("MDTM " + Wire(path));
  if (reply.Code >= 400) throw EFtpReplyError(reply.Code, QString::fromUtf8(reply.Text));
  if (reply.Code != 213) return 0;
  bool ok = false;
  const TDateTime value = ParseMlsxTime(reply.Text.mid(4).trimmed(), ok);
  return ok ? value : 0;
}

void TFtpClient::SetModTimeGMT(const QString& path, TDateTime timeGMT) {
  const QByteArray stamp = FormatMlsxTime(timeGMT).toLatin1();
  if (FHasMFMT)
    Expect("MFMT " + stamp + ' ' + Wire(path), {213});
  else
    Expect("MDTM " + stamp + ' ' + Wire(path), {213, 253, 250});
}

int TFtpClient::SendCmd(const QString& command, QByteArray* replyText) {
  // A raw command may move the connection to another folder or session.
  static const QStringList kMoves{QStringLiteral("CWD"), QStringLiteral("CDUP"), QStringLiteral("XCWD"),
                                  QStringLiteral("XCUP"), QStringLiteral("REIN"), QStringLiteral("USER")};
  if (kMoves.contains(command.section(u' ', 0, 0).trimmed(), Qt::CaseInsensitive)) FWorkingDirKnown = false;
  const TReply reply = Command(Wire(command));
  if (replyText) *replyText = reply.Text;
  return reply.Code;
}

// ---------------------------------------------------------------- data connections

void TFtpClient::OpenDataChannel() {
  // A client whose connection was dropped (a failed end of transfer) must be connected
  // again before it transfers.
  if (!Connected()) throw EFtpConnClosed(QStringLiteral("Not connected"));
  FData = std::make_unique<Channel>();
  FData->TimeoutMs = FControl->TimeoutMs;
  if (FSettings.Passive) {
    quint16 port = 0;
    TReply reply = Command("EPSV");
    if (reply.Code == 229) {
      const int open = reply.Text.indexOf("(|||");
      const int close = reply.Text.indexOf("|)", open);
      if (open < 0 || close < 0) throw EFtpError(QStringLiteral("Malformed EPSV reply"));
      port = static_cast<quint16>(reply.Text.mid(open + 4, close - open - 4).toUInt());
    } else {
      reply = Command("PASV");
      if (reply.Code != 227) throw EFtpReplyError(reply.Code, QString::fromUtf8(reply.Text));
      const int open = reply.Text.indexOf('(');
      const int close = reply.Text.indexOf(')', open);
      const QList<QByteArray> numbers = reply.Text.mid(open + 1, close - open - 1).split(',');
      if (open < 0 || close < 0 || numbers.size() != 6) throw EFtpError(QStringLiteral("Malformed PASV reply"));
      // Only the port is taken: the address a server names could point anywhere.
      port = static_cast<quint16>(numbers[4].trimmed().toUInt() * 256 + numbers[5].trimmed().toUInt());
    }
    if (port == 0) throw EFtpError(QStringLiteral("The server named no data port"));
    FData->ConnectTo(FPeerAddress, FPeerFamily, port);
    return;
  }
  // Active: listen on the control connection's local address.
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  ::getsockname(FControl->Fd, reinterpret_cast<sockaddr*>(&local), &length);
  FListener = ::socket(local.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FListener < 0) throw EFtpError(QStringLiteral("socket failed"));
  quint16 port = 0;
  const quint16 low = FSettings.DataPortMin, high = FSettings.DataPortMax >= low ? FSettings.DataPortMax : low;
  for (quint32 candidate = low; candidate <= high; ++candidate) {
    if (local.ss_family == AF_INET6)
      reinterpret_cast<sockaddr_in6*>(&local)->sin6_port = htons(static_cast<quint16>(candidate));
    else
      reinterpret_cast<sockaddr_in*>(&local)->sin_port = htons(static_cast<quint16>(candidate));
    if (::bind(FListener, reinterpret_cast<sockaddr*>(&local), length) == 0) break;
    if (candidate == high) throw EFtpError(QStringLiteral("No free data port"));
  }
  ::listen(FListener, 1);
  ::getsockname(FListener, reinterpret_cast<sockaddr*>(&local), &length);
  char numeric[INET6_ADDRSTRLEN] = {};
  if (local.ss_family == AF_INET6) {
    port = ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
    inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&local)->sin6_addr, numeric, sizeof numeric);
  } else {
    port = ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&local)->sin_addr, numeric, sizeof numeric);
  }
  const QByteArray eprt = QStringLiteral("EPRT |%1|%2|%3|")
                              .arg(local.ss_family == AF_INET6 ? 2 : 1)
                              .arg(QString::fromLatin1(numeric))
                              .arg(port)
                              .toLatin1();
  if (Command(eprt).Code != 200) {
    QByteArray address = numeric;
    address.replace('.', ',');
    Expect("PORT " + address + ',' + QByteArray::number(port / 256) + ',' + QByteArray::number(port % 256), {200});
  }
}

// Active mode: takes the server's connection, from the control peer only.
static void AcceptData(int listener, int timeoutMs, const QByteArray& peerAddress, int& fd) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{listener, POLLIN, 0};
    if (left.count() <= 0) throw EFtpError(QStringLiteral("The server did not open the data connection"));
    CheckThisThreadNotCancelled();
    const int rc = ::poll(&p, 1, static_cast<int>(std::min<qint64>(left.count(), kCancelSliceMs)));
    if (rc == 0 || (rc < 0 && errno == EINTR)) continue;
    if (rc < 0) throw EFtpError(QStringLiteral("The server did not open the data connection"));
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    const int accepted = ::accept4(listener, reinterpret_cast<sockaddr*>(&from), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (accepted < 0) continue;
    char numeric[INET6_ADDRSTRLEN] = {};
    if (from.ss_family == AF_INET6)
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&from)->sin6_addr, numeric, sizeof numeric);
    else
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&from)->sin_addr, numeric, sizeof numeric);
    if (peerAddress == numeric) {
      fd = accepted;
      return;
    }
    ::close(accepted);  // a stranger on our data port
  }
}

void TFtpClient::SecureDataChannel() {
  if (!FSettings.Passive && FListener >= 0) {
    AcceptData(FListener, FControl->TimeoutMs, FPeerAddress, FData->Fd);
    ::close(FListener);
    FListener = -1;
  }
  if (!FSettings.UseTls) return;
  // Servers that insist on the same TLS session on data connections get it.
  const TTlsLibrary& tls = TlsLibrary();
  SSL_SESSION* session = FControl->Ssl ? tls.Get1Session(FControl->Ssl) : nullptr;
  try {
    FData->StartTls(static_cast<SSL_CTX*>(FTlsContext.get()), FSettings.Host.toUtf8(), session);
  } catch (...) {
    if (session) tls.SessionFree(session);
    throw;
  }
  if (session) tls.SessionFree(session);
}

void TFtpClient::CloseDataChannel() {
  if (FData) FData->ShutdownTls();
  FData.reset();
  if (FListener >= 0) {
    ::close(FListener);
    FListener = -1;
  }
}

void TFtpClient::ReadListing(std::vector<TFtpListEntry>& target, TListForm form) {
  // Entries are parsed as the lines come: the text is never held whole, only the
  // entries kept. The cap counts the bytes that came and what the entries cost.
  StartDeadline(*FData, QStringLiteral("the listing"));
  QByteArray pending;
  qint64 received = 0, kept = 0;
  char buffer[65536];
  const auto take = [&](QByteArray line) {
    if (line.endsWith('\r')) line.chop(1);
    if (line.isEmpty()) return;
    TFtpListEntry entry;
    if (form == TListForm::Names) {
      entry.Name = PathCodec::Decode(line);
      entry.Kind = TFtpListEntry::Other;
    } else if (!ParseListingLine(line, form == TListForm::Machine, entry)) {
      return;
    }
    kept += ListEntryCost(entry);
    target.push_back(std::move(entry));
  };
  for (;;) {
    const qint64 n = FData->Recv(buffer, sizeof buffer);
    if (n == 0) break;
    received += n;
    qsizetype from = 0;
    for (qsizetype i = 0; i < n; ++i)
      if (buffer[i] == '\n') {
        pending.append(buffer + from, i - from);
        take(std::move(pending));
        pending = QByteArray();
        from = i + 1;
      }
    pending.append(buffer + from, n - from);
    if (received > FSettings.MaxListingBytes || kept > FSettings.MaxListingBytes ||
        pending.size() > FSettings.MaxReplyBytes) {
      // The server still sends: its final reply cannot be told from the rest.
      const qsizetype entries = static_cast<qsizetype>(target.size());
      target.clear();
      target.shrink_to_fit();
      Disconnect();
      Health(TFtpHealth::Failed);
      if (pending.size() > FSettings.MaxReplyBytes && received <= FSettings.MaxListingBytes)
        throw EFtpError(QStringLiteral("A line of the listing is longer than %1 bytes").arg(FSettings.MaxReplyBytes));
      if (received > FSettings.MaxListingBytes)
        throw EFtpError(QStringLiteral("The listing is longer than %1 bytes, the most one folder's listing may "
                                       "take (%2 bytes had come, and it went on)")
                            .arg(FSettings.MaxListingBytes)
                            .arg(received));
      throw EFtpError(QStringLiteral("The listing's %1 entries (%2 bytes had come, and it went on) take more "
                                     "than %3 bytes of memory, the most one folder's listing may take")
                          .arg(entries)
                          .arg(received)
                          .arg(FSettings.MaxListingBytes));
    }
  }
  take(std::move(pending));
}

void TFtpClient::ListInto(std::vector<TFtpListEntry>& target, const QByteArray& command, TListForm form) {
  target.clear();
  // From the data port asked for to the final reply: one deadline for the whole listing.
  const TExchange listing = OpenExchange(QStringLiteral("the listing"));
  try {
    OpenDataChannel();
    const TReply start = Command(command);
    if (start.Code != 125 && start.Code != 150) {
      CloseDataChannel();
      if (start.Code >= 400) throw EFtpReplyError(start.Code, QString::fromUtf8(start.Text));
      throw EFtpError(QStringLiteral("Unexpected reply to LIST: %1").arg(QString::fromUtf8(start.Text)));
    }
    SecureDataChannel();
  } catch (...) {
    CloseDataChannel();
    throw;
  }
  try {
    ReadListing(target, form);
    CloseDataChannel();
  } catch (const EFtpTimeout& e) {
    target.clear();
    Disconnect();
    HealthOf(e);
    throw;
  } catch (...) {
    // The transfer's final reply is still to come: this control connection is out of step.
    target.clear();
    Disconnect();
    throw;
  }
  const TReply end = ReadReply();
  if (end.Code >= 400) {
    target.clear();
    throw EFtpReplyError(end.Code, QString::fromUtf8(end.Text));
  }
  Health(TFtpHealth::Healthy);
}

void TFtpClient::ListFolderWithList(std::vector<TFtpListEntry>& target) {
  ListFolderLines(target);
  SettleLinkNames(target);
}

void TFtpClient::SettleLinkNames(std::vector<TFtpListEntry>& target) {
  // "a -> b -> c" is the link "a" to "b -> c", or the link "a -> b" to "c": the server's
  // bare list of names tells which. Where it cannot, the first arrow stands.
  const auto ambiguous = [](const TFtpListEntry& entry) {
    return entry.Kind == TFtpListEntry::SymbolicLink && entry.LinkText.contains(QStringLiteral(" -> "));
  };
  if (std::none_of(target.begin(), target.end(), ambiguous)) return;
  std::vector<TFtpListEntry> bare;
  try {
    ListInto(bare, "NLST", TListForm::Names);
  } catch (const EFtpReplyError& e) {
    if (e.Code() == 421) throw;
    return;
  }
  QSet<QString> names;
  for (const TFtpListEntry& entry : bare) names.insert(entry.Name);
  const QString arrow = QStringLiteral(" -> ");
  for (TFtpListEntry& entry : target) {
    if (!ambiguous(entry)) continue;
    const QString whole = entry.Name + arrow + entry.LinkText;
    qsizetype found = -1;
    int matches = 0;
    for (qsizetype at = whole.indexOf(arrow); at >= 0; at = whole.indexOf(arrow, at + 1))
      if (names.contains(whole.left(at))) {
        found = at;
        ++matches;
      }
    if (matches != 1) continue;
    entry.Name = whole.left(found);
    entry.LinkText = whole.mid(found + arrow.size());
  }
}

void TFtpClient::ListFolderLines(std::vector<TFtpListEntry>& target) {
  std::atomic<int>& known = *FSettings.DashA;
  const auto state = static_cast<TFtpDashA>(known.load());
  if (state == TFtpDashA::Understood) {
    try {
      ListInto(target, "LIST -a", TListForm::Unix);
      if (!target.empty()) return;
    } catch (const EFtpReplyError& e) {
      if (e.Code() == 421) throw;
    }
    // An empty answer or a refusal: plain LIST tells.
    ListInto(target, "LIST", TListForm::Unix);
    return;
  }
  ListInto(target, "LIST", TListForm::Unix);
  if (state != TFtpDashA::Unknown || target.empty()) return;
  // Once per host: "-a" is taken for an option only when its answer holds every name
  // plain LIST gave (dot files may come on top). A server that takes it for a name
  // lists nothing, that one name, or refuses.
  // Whatever the probe meets, the plain listing stands.
  std::vector<TFtpListEntry> withDots;
  try {
    ListInto(withDots, "LIST -a", TListForm::Unix);
  } catch (const EFtpReplyError& e) {
    // Plain LIST was answered on this very connection a moment ago: a 421 now refuses
    // "-a" itself, and is not asked again of this host (each ask would cost a login).
    if (e.Code() == 421) Disconnect();
    known.store(int(TFtpDashA::NotUnderstood));
    return;
  } catch (const EFtpError&) {
    // Lost or out of time: the connection went with it; asked again another time.
    Disconnect();
    return;
  }
  QSet<QString> names;
  for (const TFtpListEntry& entry : withDots) names.insert(entry.Name);
  const bool agrees = withDots.size() >= target.size() &&
                      std::all_of(target.begin(), target.end(),
                                  [&](const TFtpListEntry& entry) { return names.contains(entry.Name); });
  int expected = int(TFtpDashA::Unknown);
  known.compare_exchange_strong(expected, int(agrees ? TFtpDashA::Understood : TFtpDashA::NotUnderstood));
  if (agrees) target = std::move(withDots);
}

void TFtpClient::DynListItems(std::vector<TFtpListEntry>& target, const QString& item) {
  target.clear();
  if (item.isEmpty()) {
    if (FCanUseMLS) {
      try {
        ListInto(target, "MLSD", TListForm::Machine);
        return;
      } catch (const EFtpReplyError&) {
        FCanUseMLS = false;  // this connection lists with LIST from now on
      }
    }
    ListFolderWithList(target);
    return;
  }
  if (FCanUseMLS) {
    const TReply reply = Command("MLST " + Wire(item));
    if (reply.Code >= 400) throw EFtpReplyError(reply.Code, QString::fromUtf8(reply.Text));
    const QList<QByteArray> lines = reply.Text.split('\n');
    for (int i = 1; i + 1 < lines.size(); ++i) {
      TFtpListEntry entry;
      if (ParseMlsxLine(lines[i], entry)) {
        // MLST names the item by its path; the listing entry is its last name.
        const int slash = entry.Name.lastIndexOf(u'/');
        if (slash >= 0 && slash + 1 < entry.Name.size()) entry.Name = entry.Name.mid(slash + 1);
        target.push_back(entry);
      }
    }
    return;
  }
  ListInto(target, "LIST " + Wire(item), TListForm::Unix);
  // Servers take LIST's argument as a pattern (vsftpd lists "axxb" for "a*b") and some
  // name the entries by the path asked for: keep the item's own entry, by its last name.
  const QString name = item.mid(item.lastIndexOf(u'/') + 1);
  for (TFtpListEntry& entry : target) entry.Name = entry.Name.mid(entry.Name.lastIndexOf(u'/') + 1);
  if (!name.isEmpty() &&
      std::any_of(target.begin(), target.end(), [&](const TFtpListEntry& entry) { return entry.Name == name; }))
    std::erase_if(target, [&](const TFtpListEntry& entry) { return entry.Name != name; });
}

void TFtpClient::Put(const QString& path, const QByteArray& bytes) {
  StartWrite(path, false);
  try {
    if (!bytes.isEmpty()) WriteBlock(bytes.constData(), bytes.size());
  } catch (...) {
    try {
      EndWrite();
    } catch (...) {
    }
    throw;
  }
  EndWrite();
}

void TFtpClient::StartRead(const QString& file, bool resume, qint64 position) {
  Assert(!FAsyncReadStarted, QStringLiteral("A download is already open on this connection"));
  FAsyncReadStarted = true;
  FReadEnded = false;
  FReadFailure = nullptr;
  try {
    OpenDataChannel();
    if (resume && FRestStream) Expect("REST " + QByteArray::number(position), {350});
    const TReply reply = Command("RETR " + Wire(file));
    if (reply.Code != 125 && reply.Code != 150 && reply.Code != 154) {
      if (reply.Code >= 400) throw EFtpReplyError(reply.Code, QString::fromUtf8(reply.Text));
      throw EFtpError(QStringLiteral("Unexpected reply to RETR: %1").arg(QString::fromUtf8(reply.Text)));
    }
    SecureDataChannel();
  } catch (...) {
    CloseDataChannel();
    FAsyncReadStarted = false;
    throw;
  }
}

qint64 TFtpClient::ReadBlock(char* buffer, qint64 size) {
  Assert(FAsyncReadStarted, QStringLiteral("No download is open"));
  if (FReadFailure) std::rethrow_exception(TakeReadFailure());
  if (FReadEnded) return 0;
  qint64 done = 0;
  StartDeadline(*FData, QStringLiteral("a block of the transfer"));
  try {
    while (done < size && !FReadEnded) {
      const qint64 n = FData->Recv(buffer + done, size - done);
      // New bytes are progress: the server is alive whatever ends this attempt later.
      if (n > 0 && done == 0) Health(TFtpHealth::Healthy);
      if (n == 0) {
        // The end of the data is the end of the file only when the server confirms the
        // transfer: a dropped data connection must not read as a short file.
        FReadEnded = true;
        CloseDataChannel();
        const TReply reply = ReadReply();
        if (reply.Code >= 400) throw EFtpReplyError(reply.Code, QString::fromUtf8(reply.Text));
        Health(TFtpHealth::Healthy);
        break;
      }
      done += n;
    }
  } catch (const EFtpError&) {
    // The bytes that came before the failure are the caller's progress.
    if (done == 0) throw;
    FReadFailure = std::current_exception();
  }
  return done;
}

void TFtpClient::EndRead() {
  FReadFailure = nullptr;
  if (!FAsyncReadStarted) return;
  FAsyncReadStarted = false;
  // At the end of the data the final reply was read already.
  if (FReadEnded) return;
  CloseDataChannel();
  try {
    // A download ended early gets an abort reply, which is expected.
    ReadReply();
  } catch (...) {
    // The control connection is out of step: start afresh next time.
    Disconnect();
  }
}

void TFtpClient::StartWrite(const QString& file, bool append) {
  Assert(!FAsyncWriteStarted, QStringLiteral("An upload is already open on this connection"));
  if (file.isEmpty()) throw EFtpUploadFileNameCanNotBeEmpty(QStringLiteral("Upload file name can not be empty"));
  FAsyncWriteStarted = true;
  try {
    OpenDataChannel();
    const TReply reply = Command((append ? "APPE " : "STOR ") + Wire(file));
    if (reply.Code != 110 && reply.Code != 125 && reply.Code != 150) {
      if (reply.Code >= 400) throw EFtpReplyError(reply.Code, QString::fromUtf8(reply.Text));
      throw EFtpError(QStringLiteral("Unexpected reply to STOR: %1").arg(QString::fromUtf8(reply.Text)));
    }
    SecureDataChannel();
  } catch (...) {
    CloseDataChannel();
    FAsyncWriteStarted = false;
    throw;
  }
}

void TFtpClient::WriteBlock(const char* buffer, qint64 size) {
  Assert(FAsyncWriteStarted && FData, QStringLiteral("No upload is open"));
  StartDeadline(*FData, QStringLiteral("taking a block of the transfer"));
  FData->SendAll(buffer, size);
  FData->DeadlineAt = 0;
}

void TFtpClient::EndWrite() {
  if (!FAsyncWriteStarted) return;
  FAsyncWriteStarted = false;
  if (FData && FData->Fd >= 0) {
    FData->ShutdownTls();
    ::shutdown(FData->Fd, SHUT_WR);
    // Wait for the server's close: closing with its TLS close still unread would
    // reset the connection and cut off data the server has not read yet.
    try {
      char sink[4096];
      for (;;) {
        FData->Wait(POLLIN);
        const ssize_t n = ::recv(FData->Fd, sink, sizeof sink, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
      }
    } catch (const EFtpError&) {
      // A server that keeps the data connection open is judged by its reply.
    }
  }
  CloseDataChannel();
  const TReply reply = ReadReply();
  if (reply.Code >= 400) throw EFtpReplyError(reply.Code, QString::fromUtf8(reply.Text));
  if (reply.Code != 226 && reply.Code != 250)
    throw EFtpError(QStringLiteral("Unexpected end of upload: %1").arg(QString::fromUtf8(reply.Text)));
  Health(TFtpHealth::Healthy);
}
