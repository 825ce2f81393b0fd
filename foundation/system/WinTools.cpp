/*
 * Answers system queries from Unix facilities: the mount table, folder checks, the kernel release,
 * free space and version text embedded in files. Locale date and time patterns are rewritten into
 * this program's own format letters, and one process-wide copy of the result is built on first use
 * and shared behind a mutex. Drive functions all go through one reader that swaps in the caller's
 * failure text. The version record compiled in here and the file scanner share one prefix, so the
 * two must change together.
 */
#include "foundation/system/WinTools.h"

#include "foundation/platform/SystemFolders.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/TextLookup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <mutex>
#include <vector>

#ifndef SF_FILE_VERSION
// Only digits and dots, at most 32 of them, can be read back; a value with other characters, such
// as a "-beta" suffix, makes GetFileVersionString pass over the record.
#define SF_FILE_VERSION "0.1.0.0"
#endif

namespace {
// Linked into every program that asks for file versions; GetFileVersionString finds it
// in the file. The leading NUL keeps the record from matching inside other text.
[[gnu::used]] const char kVersionRecord[] = "\0SteadfileFileVersion=" SF_FILE_VERSION;
// One NUL, 20 letters and the '='. The length is given explicitly because the leading NUL would
// end a plain C string at once.
constexpr qsizetype kVersionPrefixLength = 22;  // "\0SteadfileFileVersion="
constexpr qsizetype kMaxVersionLength = 32;

// The first character outside quotes that separates two fields of a locale pattern.
QChar PatternSeparator(const QString& APattern, QChar ADefault) {
  bool quoted = false;
  bool afterField = false;
  for (const QChar c : APattern) {
    if (c == u'\'') {
      quoted = !quoted;
    } else if (!quoted) {
      if (c.isLetter()) {
        afterField = true;
      } else if (afterField && !c.isSpace()) {
        return c;
      }
    }
  }
  return ADefault;
}

// Literal text for a format: in double quotes, or single ones when it holds a '"'.
QString QuotedLiteral(const QString& AText) {
  const QChar q = AText.contains(u'"') ? u'\'' : u'"';
  return q + AText + q;
}

// A locale pattern in format letters: ASeparator becomes ASeparatorLetter ('/' or ':'),
// every other '/' or ':' and any letter that is no field stays literal, and the time
// zone is left out.
QString ToFormatLetters(const QString& APattern, QChar ASeparator, QChar ASeparatorLetter) {
  // Literal characters collect in one run and are quoted together when a field or separator is
  // written, so "d 'de' MMMM" becomes d "de" mmmm. Each write to out must flush first, or the
  // literal would land after the text it precedes.
  QString out;
  QString literal;
  const auto flush = [&] {
    if (!literal.isEmpty()) out += QuotedLiteral(literal);
    literal.clear();
  };
  const qsizetype n = APattern.size();
  qsizetype i = 0;
  while (i < n) {
    const QChar c = APattern.at(i);
    if (c == u'\'') {
      // Quoted text; '' is one quote.
      qsizetype j = i + 1;
      if (j < n && APattern.at(j) == u'\'') {
        literal += u'\'';
        i = j + 1;
        continue;
      }
      for (; j < n; ++j) {
        if (APattern.at(j) != u'\'') {
          literal += APattern.at(j);
        } else if (j + 1 < n && APattern.at(j + 1) == u'\'') {
          literal += u'\'';
          ++j;
        } else {
          break;
        }
      }
      i = j + 1;
      continue;
    }
    qsizetype j = i;
    while (j < n && APattern.at(j) == c) ++j;
    // A field is a run of one repeated letter, and its length selects the form. Runs longer than
    // the longest known form are cut to it.
    const int run = static_cast<int>(j - i);
    const auto field = [&](const QString& AText) {
      flush();
      out += AText;
    };
    switch (c.unicode()) {
      case 'd':
        field(QString(std::min(run, 4), u'd'));
        break;
      case 'M':
        // Months take 'm' and minutes take 'n', since the target letters don't tell them apart by
        // case: "dd.MM" becomes "dd/mm" and "HH:mm" becomes "hh:nn".
        field(QString(std::min(run, 4), u'm'));
        break;
      case 'y':
        field(run <= 2 ? QStringLiteral("yy") : QStringLiteral("yyyy"));
        break;
      case 'h':
      case 'H':
        field(QString(std::min(run, 2), u'h'));
        break;
      case 'm':
        field(QString(std::min(run, 2), u'n'));
        break;
      case 's':
        field(QString(std::min(run, 2), u's'));
        break;
      case 'z':
        field(run >= 3 ? QStringLiteral("zzz") : QStringLiteral("z"));
        break;
      case 'a':
      case 'A':
        // "AP", "ap", "A" or "a": the locale's own markers.
        field(QStringLiteral("ampm"));
        // Steps over the second marker letter; otherwise the next round would add a literal "p" to
        // the output.
        if (j < n && (APattern.at(j) == u'p' || APattern.at(j) == u'P')) ++j;
        break;
      case 't':
        // The time zone: no format letter writes it.
        while (out.endsWith(u' ')) out.chop(1);
        while (!literal.isEmpty() && literal.endsWith(u' ')) literal.chop(1);
        while (j < n && APattern.at(j) == u' ') ++j;
        break;
      default:
        for (int k = 0; k < run; ++k) {
          // Only the locale's separator turns into the format letter. With '.' as separator,
          // "dd.MM.yyyy" gives "dd/mm/yyyy", while a ':' in the same pattern would be quoted.
          if (c == ASeparator) {
            flush();
            out += ASeparatorLetter;
          } else if (c == u'/' || c == u':' || (c.unicode() < 128 && c.isLetter()) || c == u'"') {
            literal += c;
          } else {
            flush();
            out += c;
          }
        }
        break;
    }
    i = j;
  }
  flush();
  return out.trimmed();
}

std::vector<TDriveEntry> ReadDrives(const char* failText) {
  try {
    return TVolumeInfo().Drives();
  } catch (const ELastWin32Error& e) {
    // Keeps the original error number and replaces only the text, so callers can still tell the
    // cause.
    throw ELastWin32Error(e.Errno(), QString::fromLatin1(failText));
  }
}

QStringList FixedDriveRoots(const char* failText) {
  QStringList roots;
  for (const auto& drive : ReadDrives(failText))
    if (drive.Type == dtFixed) roots.append(drive.RootPath);
  return roots;
}

QString CheckedFolder(const QString& path) {
  if (path.size() >= PATH_MAX)
    throw EOSError(
        ENAMETOOLONG, WinCodeFromErrno(ENAMETOOLONG),
        TranslateText(QStringLiteral("WinTools_BufferSizeTooLow"), QStringLiteral("Buffer size too low")));
  struct stat st;
  if (::stat(PathCodec::Encode(path).constData(), &st) != 0) throw ELastWin32Error();
  // stat follows symbolic links, so a link to a folder passes and anything else is reported as
  // ENOTDIR.
  if (!S_ISDIR(st.st_mode)) throw ELastWin32Error(ENOTDIR);
  return path;
}

bool IsVersionChar(char c) {
  return (c >= '0' && c <= '9') || c == '.';
}
}  // namespace

TFormatSettings FormatSettingsOfLocale(const QLocale& locale) {
  if (locale.language() == QLocale::C) return InvariantFormatSettings();
  TFormatSettings s;
  const QString shortDate = locale.dateFormat(QLocale::ShortFormat);
  const QString shortTime = locale.timeFormat(QLocale::ShortFormat);
  // The separators come first because the conversions below need them. The long patterns reuse
  // those of the short ones, so a different '/' or ':' in a long pattern stays literal.
  s.DateSeparator = PatternSeparator(shortDate, u'/');
  s.TimeSeparator = PatternSeparator(shortTime, u':');
  s.ShortDateFormat = ToFormatLetters(shortDate, s.DateSeparator, u'/');
  s.LongDateFormat = ToFormatLetters(locale.dateFormat(QLocale::LongFormat), s.DateSeparator, u'/');
  s.ShortTimeFormat = ToFormatLetters(shortTime, s.TimeSeparator, u':');
  s.LongTimeFormat = ToFormatLetters(locale.timeFormat(QLocale::LongFormat), s.TimeSeparator, u':');
  s.TimeAMString = locale.amText();
  s.TimePMString = locale.pmText();
  for (int m = 1; m <= 12; ++m) {
    s.ShortMonthNames.append(locale.monthName(m, QLocale::ShortFormat));
    s.LongMonthNames.append(locale.monthName(m, QLocale::LongFormat));
  }
  // Sunday first; the locale counts from Monday (1) to Sunday (7).
  for (int d = 0; d < 7; ++d) {
    const int day = d == 0 ? 7 : d;
    s.ShortDayNames.append(locale.dayName(day, QLocale::ShortFormat));
    s.LongDayNames.append(locale.dayName(day, QLocale::LongFormat));
  }
  return s;
}

void FillFormatSettingsFromLocale(TFormatSettings& settings) {
  settings = FormatSettingsOfLocale(QLocale::system());
}

namespace {
// Never destroyed: the trace log writes with them while the process exits.
struct TProcessFormatSettings {
  std::mutex Lock;
  // Null until first use or after a reset. The settings are const and shared, so a caller holding
  // the old pointer keeps a valid, unchanged copy after a replacement.
  TFormatSettingsPtr Settings;
};
TProcessFormatSettings& ProcessFormatSettings() {
  static auto* settings = new TProcessFormatSettings();
  return *settings;
}
}  // namespace

TFormatSettingsPtr LocaleFormatSettings() {
  TProcessFormatSettings& p = ProcessFormatSettings();
  // Held while the locale is read too, so simultaneous first callers get the same object.
  std::lock_guard lock(p.Lock);
  if (!p.Settings) {
    auto settings = std::make_shared<TFormatSettings>();
    FillFormatSettingsFromLocale(*settings);
    p.Settings = std::move(settings);
  }
  return p.Settings;
}

void SetLocaleFormatSettings(TFormatSettingsPtr settings) {
  TProcessFormatSettings& p = ProcessFormatSettings();
  std::lock_guard lock(p.Lock);
  p.Settings = std::move(settings);
}

bool IsUserAnAdmin() {
  return ::geteuid() == 0;
}

int GetWinPlatform() {
  return 2;
}

int GetWindowsVersionNumber() {
  struct utsname name;
  if (::uname(&name) != 0) AssertionFailed(QStringLiteral("Failed to detect OS version"));
  // A release without a dot yields an empty minor part, whose conversion fails and ends in the
  // assertion below.
  const QList<QByteArray> parts = QByteArray(name.release).split('.');
  bool okMajor = false, okMinor = false;
  int major = parts.value(0).toInt(&okMajor);
  // "6.1.0-13-amd64": the minor part ends at the first non-digit.
  QByteArray minorText = parts.value(1);
  qsizetype digits = 0;
  while (digits < minorText.size() && std::isdigit(static_cast<unsigned char>(minorText.at(digits))))
    ++digits;
  int minor = minorText.left(digits).toInt(&okMinor);
  if (!okMajor || !okMinor) AssertionFailed(QStringLiteral("Failed to detect OS version"));
  // The major part sits above the low 16 bits, so versions compare as plain integers: 5.15 gives
  // 327695, below 6.1.
  return major * 65536 + minor;
}

QStringList GetAnsiDriveList() {
  return FixedDriveRoots("GetLogicalDriveStringsA call failed");
}

QStringList GetWideDriveList() {
  return FixedDriveRoots("GetLogicalDriveStringsW call failed");
}

void FillWithDriveList(const TDriveTypeSet& types, QStringList& list) {
  // Read before anything is appended, so a failure leaves the caller's list as it was.
  const auto drives = ReadDrives("GetLogicalDriveStrings call failed");
  for (auto it = drives.rbegin(); it != drives.rend(); ++it)
    if (types.Contains(it->Type)) list.append(it->RootPath);
}

void UTF8FillWithDriveList(const TDriveTypeSet& types, QList<QByteArray>& list) {
  const auto drives = ReadDrives("GetLogicalDriveStrings call failed");
  for (auto it = drives.rbegin(); it != drives.rend(); ++it)
    if (types.Contains(it->Type)) list.append(PathCodec::Encode(it->RootPath));
}

QString GetTempDirectory() {
  QString folder = CheckedFolder(TempFolder());
  return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

QString GetSystemDirectoryPath() {
  return CheckedFolder(QStringLiteral("/usr/lib"));
}

std::int64_t GetVolumeFreeSpace(const QString& path, bool raiseOnError) {
  try {
    return VolumeFreeBytes(path);
  } catch (const ELastWin32Error&) {
    if (raiseOnError) throw;
    // Without raiseOnError a failure looks the same as a full volume. Exceptions of other types
    // pass through in either mode.
    return 0;
  }
}

QByteArray FileVersionRecordPrefix() {
  return QByteArray(kVersionRecord, kVersionPrefixLength);
}

// Scans the file in 1 MiB reads through a sliding window and returns the first prefix followed by
// a well-formed version.
QString GetFileVersionString(const QString& path) {
  // Non-blocking open: a FIFO must not hang the caller; only regular files are read.
  int fd = ::open(PathCodec::Encode(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return QString();
  // Closes the descriptor on each return below and also when an allocation throws.
  struct Closer {
    int Fd;
    ~Closer() { ::close(Fd); }
  } closer{fd};
  struct stat st;
  // Checks the opened descriptor rather than the path, so the check and the reads concern the same
  // file.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return QString();

  const QByteArray prefix = FileVersionRecordPrefix();
  constexpr qsizetype kChunk = 1 << 20;
  // Keep the tail of each chunk so a record split across two reads is still found.
  const qsizetype keep = prefix.size() + kMaxVersionLength;
  QByteArray window;
  std::vector<char> buffer(kChunk);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    // A read error other than EINTR counts as the end of the file, so what has been gathered is
    // still searched.
    const bool atEnd = n <= 0;
    if (n > 0) window.append(buffer.data(), n);
    for (;;) {
      const qsizetype at = window.indexOf(prefix);
      if (at < 0) {
        // With no prefix in sight, at most 54 bytes (22 + 32) carry over, which keeps memory
        // bounded for files of any size.
        if (window.size() > keep) window.remove(0, window.size() - keep);
        break;
      }
      const qsizetype start = at + prefix.size();
      qsizetype end = start;
      while (end < window.size() && end - start < kMaxVersionLength && IsVersionChar(window.at(end))) ++end;
      if (end == window.size() && !atEnd) {  // the record goes on in the next chunk
        window.remove(0, at);
        break;
      }
      // The NUL closing the record must follow directly, which rejects an empty version, one
      // longer than 32 characters and one running into other text.
      if (end > start && end < window.size() && window.at(end) == '\0')
        return QString::fromLatin1(window.constData() + start, end - start);
      window.remove(0, start);  // the prefix without a version: look further
    }
    if (atEnd) return QString();
  }
}

QString GetShortFileVersionString(const QString& path) {
  const QString version = GetFileVersionString(path);
  const qsizetype dot = version.lastIndexOf(QLatin1Char('.'));
  // A missing file or record gives an empty version, which has no dot and so ends up empty here as
  // well.
  return dot < 0 ? QString() : version.left(dot);
}
