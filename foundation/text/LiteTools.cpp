/*
 * Supplies small conversions and checks as free functions: path texts in either separator style,
 * searches and trims, command-line switches, hex and URL encodings, byte sums, GUIDs, item escapes
 * and date texts. The changeable state shared between calls is the parameter override, guarded by
 * a mutex; ParamList consults it before falling back on the process's own arguments, and the
 * switch lookups go through ParamList. The hex functions rest on HexLetter and FromHexLetter,
 * whose range checks raise for the layers above. Positions count from 1, with 0 for not found.
 */
#include "foundation/text/LiteTools.h"

#include "foundation/rtl/Conversions.h"

#include "foundation/rtl/PathCodec.h"

#include <QCoreApplication>
#include <QUuid>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>

namespace {

bool IsSeparator(QChar c) {
  return c == u'\\' || c == u'/';
}

// The class library's trim: every character up to ' ' goes at both ends.
QString TrimBlanks(const QString& s) {
  qsizetype b = 0;
  qsizetype e = s.size();
  while (b < e && s[b].unicode() <= ' ') ++b;
  while (e > b && s[e - 1].unicode() <= ' ') --e;
  return s.mid(b, e - b);
}

void AppendUtf8(QByteArray& out, char32_t cp) {
  if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;  // a lone surrogate has no UTF-8 form
  PathCodec::AppendUtf8(out, cp);
}

// Exactly `digits` hex digits (either case) at text[pos...], or -1.
int TryHexAt(const QString& text, qsizetype pos, int digits) {
  if (pos + digits > text.size()) return -1;
  int v = 0;
  for (int k = 0; k < digits; ++k) {
    int d = HexDigitValue(text[pos + k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

int HexAt(const QString& text, qsizetype pos, int digits) {
  int v = TryHexAt(text, pos, digits);
  if (v < 0) RaiseNotAnInteger(QString(u'$') + text.mid(pos, digits));
  return v;
}

// An empty text and one of digits alone pass too, so a plain 1234 counts as encoded and decodes to
// the bytes 0x12 and 0x34. A lower-case letter makes it fail.
bool IsViewable(QStringView text) {
  for (QChar c : text) {
    const char16_t u = c.unicode();
    if (!((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z'))) return false;
  }
  return true;
}

// Two characters make one byte, so an odd last character is dropped. The narrowing to char loses
// nothing because callers pass text that IsViewable accepted.
QByteArray DecodeHexPairs(QStringView text) {
  QByteArray out(text.size() / 2, Qt::Uninitialized);
  for (qsizetype i = 0; i < out.size(); ++i)
    out[i] = CharFromHex(char(text[2 * i].unicode()), char(text[2 * i + 1].unicode()));
  return out;
}

// --- Parameters --------------------------------------------------------------

std::mutex gParamMutex;
// No value means no override; an empty list that was set is still an override. Read and written
// under gParamMutex.
std::optional<QStringList> gParams;

// Reads the kernel's NUL-separated copy of the command line, which gives bytes rather than decoded
// text. The data may arrive in pieces, hence the loop; an interrupted read is repeated, and any
// other error ends it with what has arrived.
QList<QByteArray> RawProcessArguments() {
  QList<QByteArray> result;
  int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return result;
  QByteArray all;
  char buf[4096];
  for (;;) {
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    all.append(buf, got);
  }
  ::close(fd);
  // The last argument ends in a NUL too, which split would turn into an extra empty entry. Just
  // one is removed, so a genuine empty last argument survives.
  if (all.endsWith('\0')) all.chop(1);
  if (!all.isEmpty()) result = all.split('\0');
  return result;
}

// Qt's list, with each argument replaced by the lossless decoding of the bytes it
// came from. Qt only drops its own options, so its list is matched in order
// against the raw arguments; if that fails Qt's list is used as it is.
QStringList ProcessParams() {
  const QList<QByteArray> raw = RawProcessArguments();
  // Without an application object there is no Qt list to match, so all raw arguments are returned.
  if (!QCoreApplication::instance()) {
    QStringList decoded;
    for (const QByteArray& a : raw) decoded << PathCodec::Decode(a);
    return decoded;
  }
  const QStringList qt = QCoreApplication::arguments();
  QStringList result;
  // Moves forward only, so repeated arguments match successive raw entries: with raw app, o, a, a
  // and Qt's app, a, a, the o is passed over and each a gets its own bytes.
  qsizetype j = 0;
  for (const QString& q : qt) {
    while (j < raw.size() && QString::fromUtf8(raw[j]) != q) ++j;
    if (j >= raw.size()) return qt;
    result << PathCodec::Decode(raw[j++]);
  }
  return result;
}

}  // namespace

// --- Checks ---------------------------------------------------------------------

void Check(bool condition) {
  if (!condition) throw ECheckError(QStringLiteral("Check failed"));
}

void Check(bool condition, const QString& message) {
  if (!condition) throw ECheckError(message);
}

// The caller builds the arguments even when the condition holds; just the formatting waits for a
// failure.
void Check(bool condition, const QString& format, std::initializer_list<TVarRec> args) {
  if (!condition) throw ECheckError(Format(format, args));
}

// An HRESULT reports failure as a negative value, so success codes other than 0, such as S_FALSE,
// pass.
void OleCustomCheck(qint32 hr) {
  Check(hr >= 0);
}

// --- Choices --------------------------------------------------------------------

QString iifs(bool condition, const QString& ifTrue, const QString& ifFalse) {
  // Unlike a bare ?:, the call evaluates both operands first, so neither may rely on the condition
  // having been tested.
  return condition ? ifTrue : ifFalse;
}
int iifi(bool condition, int ifTrue, int ifFalse) {
  return condition ? ifTrue : ifFalse;
}
unsigned iifc(bool condition, unsigned ifTrue, unsigned ifFalse) {
  return condition ? ifTrue : ifFalse;
}

QVariant VarNullDef(const QVariant& value, const QVariant& defaultValue) {
  return value.isNull() ? defaultValue : value;
}

// --- Paths ----------------------------------------------------------------------

QString EnsureCharAtEnd(const QString& text, QChar c) {
  // An empty text stays empty; for a path, adding the separator would turn no path into a root.
  if (text.isEmpty() || text.endsWith(c)) return text;
  return text + c;
}

// Follows the style found in the path: a/b becomes a/b/. A backslash wins when both occur, and a
// path with neither gets a backslash.
QString VariousIncludeTrailingPathDelimiter(const QString& path) {
  if (path.isEmpty() || IsSeparator(path.back())) return path;
  if (path.contains(u'\\')) return path + u'\\';
  if (path.contains(u'/')) return path + u'/';
  return path + u'\\';
}

// Takes off one separator at most: a// becomes a/, and a lone / becomes empty.
QString VariousExcludeTrailingPathDelimiter(const QString& path) {
  if (!path.isEmpty() && IsSeparator(path.back())) return path.left(path.size() - 1);
  return path;
}

QString VariousExcludeStartingPathDelimiter(const QString& path) {
  if (!path.isEmpty() && IsSeparator(path.front())) return path.mid(1);
  return path;
}

static qsizetype LastSeparator(const QString& path) {
  return std::max(path.lastIndexOf(u'\\'), path.lastIndexOf(u'/'));
}

QString VariousExtractFileName(const QString& path) {
  return path.mid(LastSeparator(path) + 1);
}

// The separator goes too: /usr/bin gives /usr, while /usr gives an empty text, just as a path
// without a separator does.
QString VariousExtractFileDir(const QString& path) {
  const qsizetype p = LastSeparator(path);
  return p < 0 ? QString() : path.left(p);
}

// For a separator other than the backslash, slashes already in the path are left as they are.
QString VariousEnforceSeparator(const QString& path, QChar separator) {
  QString result = path;
  if (separator == u'\\')
    result.replace(u'/', u'\\');
  else
    result.replace(u'\\', separator);
  return result;
}

// Writes each listed character as _ and two hex digits, and doubles the underscore so that it
// can't be taken for the start of a code: a_b:c becomes a__b_3Ac. The listed characters are ASCII,
// so narrowing them to one byte loses nothing.
QString PathSafe(const QString& text) {
  static const QString kEscaped = QStringLiteral("%*./:?\\");
  QString out;
  out.reserve(text.size() + 8);
  for (QChar c : text) {
    if (c == u'_') {
      out += QStringLiteral("__");
    } else if (kEscaped.contains(c)) {
      const quint8 code = quint8(c.unicode());
      out += u'_';
      out += QLatin1Char(CharHexHigh(code));
      out += QLatin1Char(CharHexLo(code));
    } else {
      out += c;
    }
  }
  return out;
}

// --- Searching and trimming -----------------------------------------------------

int WideStrPos(const QString& substring, const QString& text, int start) {
  if (substring.isEmpty()) return 0;
  if (start < 1) start = 1;
  if (start > text.size()) return 0;
  // No match is -1 in Qt, which the + 1 turns into 0; a hit at offset 4 becomes position 5.
  return static_cast<int>(text.indexOf(substring, start - 1)) + 1;
}

int CharPos(char c, const QByteArray& text, int start) {
  if (start < 1) start = 1;
  if (start > text.size()) return 0;
  return static_cast<int>(text.indexOf(c, start - 1)) + 1;
}

int WideCharPos(QChar c, const QString& text, int start) {
  if (start < 1) start = 1;
  if (start > text.size()) return 0;
  return static_cast<int>(text.indexOf(c, start - 1)) + 1;
}

int WideCharPosBack(QChar c, const QString& text, int from) {
  // A start beyond the end is pulled back to the last character. One below 1 skips the loop and
  // gives 0, unlike the forward searches, which raise it to 1.
  if (from > text.size()) from = static_cast<int>(text.size());
  for (int i = from; i >= 1; --i)
    if (text[i - 1] == c) return i;
  return 0;
}

int WideCharPosBack(QChar c, const QString& text) {
  return static_cast<int>(text.lastIndexOf(c)) + 1;
}

int StrPosBack(const QString& substring, const QString& text, int start) {
  if (substring.isEmpty()) return 0;
  // The last position where the substring still fits: 5 for two characters in a text of six. It is
  // below 1 when the substring is longer than the text, and the loop then does not run.
  const int last = static_cast<int>(text.size() - substring.size()) + 1;
  for (int i = std::min(start, last); i >= 1; --i)
    if (QStringView(text).mid(i - 1, substring.size()) == substring) return i;
  return 0;
}

// Counts in the bytes PathCodec::Encode makes, so the result may differ from the character's
// position in the text.
int AnsiCharPosBack(char c, const QString& text) {
  return static_cast<int>(PathCodec::Encode(text).lastIndexOf(c)) + 1;
}

int MemCharPosBack(quint8 b, const void* buffer, qint64 count) {
  const auto* p = static_cast<const quint8*>(buffer);
  for (qint64 i = count; i >= 1; --i)
    if (p[i - 1] == b) return static_cast<int>(i);
  return 0;
}

TCharSet CharSetOf(std::string_view chars) {
  TCharSet set;
  // Goes through unsigned char because a plain char above 127 may be negative and would become a
  // huge index.
  for (char c : chars) set.set(static_cast<unsigned char>(c));
  return set;
}

// Characters from 256 up are passed over before the set is asked, as it is filled from single
// bytes.
bool ContainsAnyChar(const QString& text, const TCharSet& set) {
  for (QChar c : text)
    if (c.unicode() < 256 && set.test(c.unicode())) return true;
  return false;
}

// Returns the piece from start up to the next delimiter: a;b;c from 3 with ; gives b. With no
// further delimiter, or an empty one, it returns the rest.
QString SubStrByDelimiter(const QString& text, int start, const QString& delimiter) {
  if (start < 1) start = 1;
  if (start > text.size()) return QString();
  qsizetype end = delimiter.isEmpty() ? -1 : text.indexOf(delimiter, start - 1);
  if (end < 0) end = text.size();
  return text.mid(start - 1, end - (start - 1));
}

// A real space at either end triggers the trim; a tab there does not. Once triggered, TrimBlanks
// removes tabs and control characters as well.
QString SmartTrim(const QString& text) {
  if (text.isEmpty() || (text.front() != u' ' && text.back() != u' ')) return text;
  return TrimBlanks(text);
}

QString UnquoteGUID(const QString& text) {
  if (text.size() >= 3 && text.front() == u'{' && text.back() == u'}') return text.mid(1, text.size() - 2);
  return text;
}

// --- Command-line switches ------------------------------------------------------

void SetParamList(const QStringList& params) {
  std::lock_guard lock(gParamMutex);
  gParams = params;
}

void ResetParamList() {
  std::lock_guard lock(gParamMutex);
  gParams.reset();
}

// Returns a copy, so callers work on it without the lock. The lock is released before
// ProcessParams, which reads the arguments afresh on each call.
QStringList ParamList() {
  {
    std::lock_guard lock(gParamMutex);
    if (gParams) return *gParams;
  }
  return ProcessParams();
}

bool IsParamPresent(const QString& name) {
  const QStringList params = ParamList();
  // Index 0 is the program itself, not a switch.
  for (qsizetype i = 1; i < params.size(); ++i)
    if (params[i].compare(name, Qt::CaseInsensitive) == 0) return true;
  return false;
}

QString GetParamValue(const QString& name) {
  const QStringList params = ParamList();
  // Starts at the last but one so that i + 1 exists, and goes backward so that the last setting
  // wins: app -x 1 -x 2 gives 2 for -x.
  for (qsizetype i = params.size() - 2; i >= 1; --i)
    if (params[i].compare(name, Qt::CaseInsensitive) == 0) return params[i + 1];
  throw Exception(Format(QStringLiteral("Parameter name \"%s\" not found in application path"), {name}));
}

QString GetParamValueDef(const QString& name, const QString& defaultValue) {
  return IsParamPresent(name) ? GetParamValue(name) : defaultValue;
}

// --- Hex and encodings ----------------------------------------------------------

char HexLetter(int value) {
  if (value < 0 || value > 15) throw Exception(Format(QStringLiteral("Failed to make HEX from %d"), {value}));
  return "0123456789ABCDEF"[value];
}

char CharHexHigh(quint8 b) {
  return HexLetter(b >> 4);
}
char CharHexLo(quint8 b) {
  return HexLetter(b & 0x0F);
}

// 'A' is 65, so it gives 65 - 55 = 10, and 'F' gives 15. A lower-case 'a' gives 42 and raises;
// upper case is expected, as HexLetter writes it.
int FromHexLetter(char c) {
  const int code = static_cast<unsigned char>(c);
  const int value = code > '9' ? code - 55 : code - 48;
  if (value < 0 || value > 15)
    throw Exception(Format(QStringLiteral("Failed to extract HEX from %s. Extracted: %d"),
                           {QString(QChar(code)), value}));
  return value;
}

char CharFromHex(char high, char low) {
  return static_cast<char>(ByteFromHex(high, low));
}

quint8 ByteFromHex(char high, char low) {
  return static_cast<quint8>(16 * FromHexLetter(high) + FromHexLetter(low));
}

QByteArray EncodeViewable(const QByteArray& text) {
  return EncodeMemToStr(text.constData(), text.size());
}

QByteArray DecodeViewable(const QByteArray& text) {
  if (!IsViewable(QString::fromLatin1(text))) return text;
  return DecodeHexPairs(QString::fromLatin1(text));
}

// Encodes the UTF-8 bytes, so one character can take several pairs: é becomes C3A9.
QString EncodeViewableUTF8(const QString& text) {
  return QString::fromLatin1(EncodeViewable(text.toUtf8()));
}

QString DecodeViewableUTF8(const QString& text) {
  if (!IsViewable(text)) return text;
  return QString::fromUtf8(DecodeHexPairs(text));
}

QByteArray EncodeMemToStr(const void* buffer, qint64 size) {
  const auto* p = static_cast<const quint8*>(buffer);
  QByteArray out;
  // A size of 0 or less returns before the buffer is touched, so the pointer may then be null.
  if (size <= 0) return out;
  out.resize(2 * size);
  for (qint64 i = 0; i < size; ++i) {
    out[2 * i] = CharHexHigh(p[i]);
    out[2 * i + 1] = CharHexLo(p[i]);
  }
  return out;
}

void DecodeMemFromStr(const QByteArray& hex, void* buffer, qint64 size) {
  const qint64 half = hex.size() / 2;
  // The sizes must agree before the first write, or the loop could read past the end of the text.
  // A bad digit raises later, midway, with the earlier bytes already written.
  Check(size == half, QStringLiteral("Wrong memory size: Awaiting %d but found %d in string %s"),
        {size, half, QString::fromLatin1(hex)});
  auto* p = static_cast<quint8*>(buffer);
  for (qint64 i = 0; i < size; ++i) p[i] = ByteFromHex(hex[2 * i], hex[2 * i + 1]);
}

// Characters outside the safe set become hex references of at least four digits. The ampersand is
// not in the set, so it becomes &#x0026; and text that already looks like a reference is kept as
// text.
QString EncodeCharReferences(const QString& text) {
  static const QString kSafe =
      QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ,.*()-+=?!:_/");
  QString out;
  out.reserve(text.size());
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = text[i];
    if (kSafe.contains(c)) {
      out += c;
      continue;
    }
    char32_t cp = c.unicode();
    // A surrogate pair is one character and gets one reference: U+1F600 gives &#x1F600; and the
    // extra step of i skips its second half.
    if (c.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate())
      cp = QChar::surrogateToUcs4(c, text[++i]);
    out += QStringLiteral("&#x") + QString::number(uint(cp), 16).toUpper().rightJustified(4, u'0') + u';';
  }
  return out;
}

QByteArray GetUTF8String(const QString& text) {
  return text.toUtf8();
}

QString GetStringFromUTF8(const QByteArray& bytes) {
  return QString::fromUtf8(bytes);
}

// Gathers bytes and decodes them once at the end, because a character may be spread over escapes:
// %C3%A9 is two bytes but one é. %XX stands for a raw byte, %uXXXX for a UTF-16 unit. An escape
// with missing or bad digits raises through HexAt.
QString BothUTf8URLDecode(const QString& text) {
  QByteArray bytes;
  bytes.reserve(text.size());
  const qsizetype n = text.size();
  qsizetype i = 0;
  while (i < n) {
    const QChar c = text[i];
    if (c == u'%') {
      if (i + 1 < n && (text[i + 1] == u'u' || text[i + 1] == u'U')) {
        char32_t unit = char32_t(HexAt(text, i + 2, 4));
        i += 6;
        if (QChar::isHighSurrogate(unit) && i + 1 < n && text[i] == u'%' &&
            (text[i + 1] == u'u' || text[i + 1] == u'U')) {
          // Tried without raising: if the second escape is no low surrogate, i stays on it and the
          // next turn handles it by itself. The lone high half then becomes U+FFFD in AppendUtf8.
          const int low = TryHexAt(text, i + 2, 4);
          if (low >= 0 && QChar::isLowSurrogate(char32_t(low))) {
            unit = QChar::surrogateToUcs4(char16_t(unit), char16_t(low));
            i += 6;
          }
        }
        AppendUtf8(bytes, unit);
      } else {
        bytes += char(HexAt(text, i + 1, 2));
        i += 3;
      }
    } else if (c == u'+') {
      bytes += ' ';
      ++i;
    } else if (c.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) {
      AppendUtf8(bytes, QChar::surrogateToUcs4(c, text[i + 1]));
      i += 2;
    } else {
      AppendUtf8(bytes, c.unicode());
      ++i;
    }
  }
  return QString::fromUtf8(bytes);
}

// --- Numbers, Booleans, GUIDs ---------------------------------------------------

QString Int64ToStr(qint64 value) {
  return QString::number(value);
}

bool IsNumber(const QByteArray& text) {
  qint64 v;
  return TryStrToInt64(QString::fromUtf8(text), v);
}

// Compares instead of subtracting, since a - b can overflow. The sign convention is the one
// TInt64List::Sort expects.
int CompareInt64(qint64 a, qint64 b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

bool StrAsBoolDef(const QString& text, bool defaultValue) {
  for (const char* t : {"True", "1", "T"})
    if (text.compare(QLatin1StringView(t), Qt::CaseInsensitive) == 0) return true;
  for (const char* f : {"False", "0", "F"})
    if (text.compare(QLatin1StringView(f), Qt::CaseInsensitive) == 0) return false;
  return defaultValue;
}

QString BoolAsStr(bool value) {
  return value ? QStringLiteral("True") : QStringLiteral("False");
}

// Sums all bytes modulo 2^32, the value HashMemPas gets one by one: bytes 1 to 5 give 6 + 2 + 3 +
// 4 = 15. Byte order does not count, so rearranged data gives the same result.
quint32 HashMem(const void* buffer, qint64 size) {
  // Four running sums let the compiler vectorise; wrapping addition is associative.
  const auto* p = static_cast<const quint8*>(buffer);
  quint32 s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  qint64 i = 0;
  for (; i + 4 <= size; i += 4) {
    s0 += p[i];
    s1 += p[i + 1];
    s2 += p[i + 2];
    s3 += p[i + 3];
  }
  for (; i < size; ++i) s0 += p[i];
  return s0 + s1 + s2 + s3;
}

quint32 HashMemPas(const void* buffer, qint64 size) {
  const auto* p = static_cast<const quint8*>(buffer);
  quint32 sum = 0;
  for (qint64 i = 0; i < size; ++i) sum += p[i];
  return sum;
}

QString NewGuidText() {
  const QUuid id = QUuid::createUuid();
  Assert(!id.isNull(), QStringLiteral("Failed to create a GUID"));
  return id.toString(QUuid::WithBraces).toUpper();
}

QString NewGuidDigits() {
  const QUuid id = QUuid::createUuid();
  Assert(!id.isNull(), QStringLiteral("Failed to create a GUID"));
  return id.toString(QUuid::Id128).toUpper();
}

// --- Escapes of command items ---------------------------------------------------

QString EncodeExcludeChar(const QString& text, QChar c1, QChar c2, QChar c3, QChar escape) {
  // Most texts hold none of the four: they stay as they are, without a copy.
  if (!text.contains(escape) && !text.contains(c1) && !text.contains(c2) && !text.contains(c3)) return text;
  QString s = text;
  // The escape is doubled first, or the ones added below would be doubled too. c1 comes last
  // because its sequence contains c2 and c3. With ; ( ) as c1, c2, c3 and % as escape, ;(% becomes
  // %()%(%%.
  s.replace(QString(escape), QString(escape) + escape);
  s.replace(QString(c2), QString(escape) + c2);
  s.replace(QString(c3), QString(escape) + c3);
  s.replace(QString(c1), QString(escape) + c2 + c3);
  return s;
}

QString DecodeReturnChar(const QString& text, QChar c1, QChar c2, QChar c3, QChar escape) {
  // Every sequence starts with the escape: without one the text stands (and is shared, not copied).
  if (!text.contains(escape)) return text;
  QString s = text;
  // The longest sequence goes first because it begins with escape + c2: handled later, %() would
  // already have become () and c1 would be lost.
  s.replace(QString(escape) + c2 + c3, QString(c1));
  s.replace(QString(escape) + c3, QString(c3));
  s.replace(QString(escape) + c2, QString(c2));
  s.replace(QString(escape) + escape, QString(escape));
  return s;
}

// --- Time -----------------------------------------------------------------------

TDateTime GMTNow() {
  return NowUTC();
}

TDateTime LocalToGMT(TDateTime local) {
  try {
    return LocalToUTC(local);
  } catch (const EConvertError& e) {
    AssertionFailed(e.Message());
  }
}

TDateTime GMTToLocal(TDateTime gmt) {
  try {
    return UTCToLocal(gmt);
  } catch (const EConvertError&) {
    // A failed conversion surfaces here as ECheckError, while LocalToGMT reports it as a failed
    // assertion.
    throw ECheckError(QStringLiteral("Can't convert GMT to local"));
  }
}

QString GetGMTStrFromDateTime(TDateTime value, int hours) {
  // The hours are written as a label; the value is not shifted by them.
  return Format(QStringLiteral("%s GMT+%d"),
                {FormatDateTime(QStringLiteral("yyyy.mm.dd HH:nn:ss"), value), hours});
}

// Reads fixed columns, with optional milliseconds after a dot in column 20. The at helper counts
// from 1 and gives a null character beyond the end, so a short text fails a Check, with itself as
// the message, instead of being read out of bounds.
static TDateTime ParseGMTDate(const QString& s) {
  auto at = [&](int pos) { return pos <= s.size() ? s[pos - 1] : QChar(); };
  Check(at(5) == u'.', s);
  Check(at(8) == u'.', s);
  Check(at(11) == u' ', s);
  Check(at(14) == u':', s);
  Check(at(17) == u':', s);
  auto num = [&](int pos, int len) { return StrToInt(QStringView(s).mid(pos - 1, len)); };
  int msec = 0;
  if (s.size() >= 20 && s[19] == u'.') msec = num(21, 3);
  return EncodeDateTime(num(1, 4), num(6, 2), num(9, 2), num(12, 2), num(15, 2), num(18, 2), msec);
}

// The hours after GMT are added to the written time: an offset of 2 turns 10:00:00 into 12:00:00.
// An offset that is no number counts as 0, whereas a bad date gives defaultValue.
TDateTime GetDateTimeGMT(const QString& text, TDateTime defaultValue) {
  try {
    const qsizetype p = text.indexOf(QLatin1StringView("GMT"));
    if (p < 0) return ParseGMTDate(text);
    const TDateTime base = ParseGMTDate(SmartTrim(text.left(p)));
    const int hours = StrToIntDef(TrimBlanks(text.mid(p + 3)), 0);
    // Multiplied in 64 bits, since 597 hours in milliseconds already exceed a 32-bit int.
    return UnixMSecToDateTime(DateTimeToUnixMSec(base) + qint64(hours) * 3600000);
  } catch (const std::exception&) {
    return defaultValue;
  }
}

// Cuts the fraction off without rounding. With roundToEven an odd second moves up by one; adding
// 1000 ms instead of raising the field lets 10:00:59 carry into 10:01:00.
TDateTime ExcludeMilliSeconds(TDateTime value, bool roundToEven) {
  int y, m, d, h, n, s, ms;
  DecodeDateTime(value, y, m, d, h, n, s, ms);
  TDateTime result = EncodeDateTime(y, m, d, h, n, s, 0);
  if (roundToEven && s % 2 == 1) result = UnixMSecToDateTime(DateTimeToUnixMSec(result) + 1000);
  return result;
}

qint64 DateTimeToFileTime(TDateTime value) {
  // Starting at -1 sends a failed conversion and a negative result into the same Check, so both
  // reach the caller as ECheckError.
  qint64 ticks = -1;
  try {
    ticks = DateTimeToFileTimeTicks(value);
  } catch (const EConvertError&) {
  }
  Check(ticks >= 0);
  return ticks;
}
