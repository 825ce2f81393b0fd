#include "foundation/system/AccessTools.h"

#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"

#include <unistd.h>

#include <QStringList>
#include <array>
#include <cerrno>

#include <climits>
#include <cstring>

namespace {

bool IsSidChar(QChar c) {
  return c.isLetterOrNumber() || c == QLatin1Char('-');
}

// Checks the grammar of an access-list text: optional owner "O:" and group "G:" sids,
// then "D:" and "S:" lists of flags and "(type;flags;rights;object;inherited;sid)" entries.
bool IsWellFormedDACL(const QString& text) {
  qsizetype i = 0;
  const qsizetype n = text.size();
  bool any = false;
  const QString sections = QStringLiteral("OGDS");
  qsizetype lastSection = -1;
  while (i < n) {
    if (i + 1 >= n || text[i + 1] != QLatin1Char(':')) return false;
    qsizetype section = sections.indexOf(text[i]);
    if (section <= lastSection) return false;
    lastSection = section;
    i += 2;
    any = true;
    if (section < 2) {  // owner or group sid
      qsizetype start = i;
      while (i < n && IsSidChar(text[i]) && !(i + 1 < n && text[i + 1] == QLatin1Char(':'))) ++i;
      if (i == start) return false;
      continue;
    }
    while (i < n && text[i].isUpper() && !(i + 1 < n && text[i + 1] == QLatin1Char(':'))) ++i;  // flags
    while (i < n && text[i] == QLatin1Char('(')) {
      qsizetype close = text.indexOf(QLatin1Char(')'), i);
      if (close < 0) return false;
      const QStringList fields = text.mid(i + 1, close - i - 1).split(QLatin1Char(';'));
      if (fields.size() != 6 || fields[0].isEmpty() || fields[5].isEmpty()) return false;
      for (QChar c : fields[5])
        if (!IsSidChar(c)) return false;
      i = close + 1;
    }
  }
  return any;
}

}  // namespace

void TDACLBuilder::BuildNewDACL(const QString& ADACLText) {
  FreeDACL();
  FDACLPointer = std::make_unique<TSecurityAttributes>();
  FDACLText = ADACLText;
  if (!IsWellFormedDACL(ADACLText))
    AssertionFailed(QStringLiteral("Failed to build security access descriptor: %1")
                        .arg(QString::fromLocal8Bit(std::strerror(EINVAL))));
  // Every named object is the user's own: the list resolves to owner read/write.
  FDACLPointer->Mode = 0600;
  FHasDescriptor = true;
}

void TDACLBuilder::BuildRegisteredUsersFileAccessDACL() {
  BuildNewDACL(QString::fromLatin1(kRegisteredUsersFileAccessDACL));
}

void TDACLBuilder::FreeDACL() {
  FDACLPointer.reset();
  FHasDescriptor = false;
}

void TDACLBuilder::LoadDACLForPath(const QString& APath) {
  throw ENotSupported(QStringLiteral("Can't get DACL for %1: access lists are not supported").arg(APath));
}

void TDACLBuilder::ApplyToPath(const QString& APath) {
  throw ENotSupported(
      QStringLiteral("Can't set DACL for path %1: access lists are not supported").arg(APath));
}

QString GetLocalComputerName(std::uint8_t AFormat) {
  char buffer[HOST_NAME_MAX + 1] = {};
  if (gethostname(buffer, sizeof buffer - 1) != 0)
    throw EOSError(errno, QString::fromLocal8Bit(std::strerror(errno)));
  return QString::fromUtf8(buffer);
}

void AppendPathBytesAsFileName(const QByteArray& APathBytes, QByteArray& AOut) {
  static const char kHex[] = "0123456789ABCDEF";
  // Control bytes, characters some file systems refuse in names, and the escape itself.
  static const std::array<bool, 256> kEscaped = [] {
    std::array<bool, 256> escaped{};
    for (int b = 0; b < 32; ++b) escaped[b] = true;
    for (const char* c = "\"/:<>\\|~"; *c; ++c) escaped[static_cast<unsigned char>(*c)] = true;
    return escaped;
  }();
  const qsizetype start = AOut.size();
  // No byte takes more than three.
  AOut.resize(start + APathBytes.size() * 3);
  char* o = AOut.data() + start;
  for (unsigned char b : APathBytes) {
    if (kEscaped[b]) {
      *o++ = '~';
      *o++ = kHex[b >> 4];
      *o++ = kHex[b & 15];
    } else {
      *o++ = char(b);
    }
  }
  AOut.truncate(o - AOut.constData());
}

QString EncodePathAsFileName(const QString& APath) {
  QByteArray out;
  AppendPathBytesAsFileName(PathCodec::Encode(APath), out);
  // Only ASCII bytes were replaced, so undecodable bytes keep their round trip.
  return PathCodec::Decode(out);
}
