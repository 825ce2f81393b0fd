#include "foundation/logs/SecretMask.h"

#include <QRegularExpression>

namespace {

const QString& Masked() {
  static const QString masked = QString::fromLatin1(kSFMaskedText);
  return masked;
}

// One URL: a webhook's path and secret-looking query values.
QString MaskUrl(const QString& AUrl) {
  // Webhooks carry their secret in the path: .../services/T0/B0/<secret>, .../webhooks/<id>/<token>.
  static const QRegularExpression kHookPath(
      QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*://[^/?#]*(?:/[^/?#]*)*?/(?:webhooks?|hooks|services)/)[^?#]+"),
      QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression kHookHost(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://(?:[^/@]*@)?[^/?#]*hook"),
                                            QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression kQuery(
      QStringLiteral("([?&;][^=&#\\s]*(?:token|key|secret|sig|signature|pass|pwd|auth|code|credential)[^=&#\\s]*=)"
                     "[^&#\\s]+"),
      QRegularExpression::CaseInsensitiveOption);
  QString out = AUrl;
  const bool hookHost = kHookHost.match(out).hasMatch();
  if (hookHost || AUrl.contains(QLatin1String("/webhook"), Qt::CaseInsensitive))
    out.replace(kHookPath, QStringLiteral("\\1") + Masked());
  if (out.contains(QLatin1Char('?'))) out.replace(kQuery, QStringLiteral("\\1") + Masked());
  return out;
}

// Calls AMask for every URL of the text and puts its answer in place.
template <typename TMask>
QString ForEachUrl(const QString& AText, TMask AMask) {
  static const QRegularExpression kUrl(QStringLiteral("[A-Za-z][A-Za-z0-9+.-]*://[^\\s,\"'<>]+"));
  QString out;
  qsizetype last = 0;
  auto it = kUrl.globalMatch(AText);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    out += QStringView(AText).mid(last, m.capturedStart() - last);
    out += AMask(m.captured());
    last = m.capturedEnd();
  }
  if (last == 0) return AText;
  out += QStringView(AText).mid(last);
  return out;
}

bool IsBlank(QChar AChar) { return AChar.isSpace(); }

// "21", "21/dir", "/dir", "": what follows a host's ':' when it is a port, perhaps with a path.
bool IsPortAndPath(QStringView AText) {
  qsizetype i = 0;
  while (i < AText.size() && AText[i].isDigit()) ++i;
  return i == AText.size() || AText[i] == u'/' || AText[i] == u'?' || AText[i] == u'#';
}

// The index of the '@' that ends the user part of the URL whose authority starts at
// AAt, or -1 when it has none. The user part is everything from the authority's start
// to the last '@' of the URL: a typed password may hold any character but a line end.
// The URL ends at the line's end or at the first blank after its first '@' (a host
// holds no blank), and before another URL. A user name holds no blank, '/', '?', '#',
// '[' or ']'; a blank in what follows the name's ':' still ends the URL when the text
// before it reads as a port ("ftp://host:21 to ann@example.org" has no user part).
qsizetype UserInfoEnd(QStringView AText, qsizetype AAt) {
  // Each URL looks no further than the next one, so a line of many URLs costs one pass.
  qsizetype firstAt = AAt;
  for (;; ++firstAt) {
    if (firstAt == AText.size() || AText[firstAt] == u'\n' || AText[firstAt] == u'\r') return -1;
    if (AText[firstAt] == u'@') break;
    if (AText.mid(firstAt, 3) == QLatin1StringView("://")) return -1;
  }
  qsizetype end = firstAt;
  while (end < AText.size() && !IsBlank(AText[end])) ++end;
  const qsizetype nextUrl = AText.mid(firstAt, end - firstAt).indexOf(QLatin1StringView("://"));
  if (nextUrl >= 0) end = firstAt + nextUrl;
  qsizetype colon = -1, bad = end, blank = end;
  for (qsizetype i = AAt; i < end; ++i) {
    const QChar c = AText[i];
    if (colon < 0 && c == u':') colon = i;
    if (bad == end && (IsBlank(c) || c == u'/' || c == u'?' || c == u'#' || c == u'[' || c == u']')) bad = i;
    if (blank == end && IsBlank(c)) blank = i;
  }
  for (qsizetype at = end - 1; at >= AAt; --at) {
    if (AText[at] != u'@') continue;
    if (colon < 0 || colon > at) {
      if (bad >= at) return at;
      continue;
    }
    if (bad < colon) continue;
    if (blank < at && IsPortAndPath(AText.mid(colon + 1, blank - colon - 1))) continue;
    return at;
  }
  return -1;
}

// Every URL's user part becomes the mask.
QString MaskUserInfo(const QString& AText) {
  static const QRegularExpression kScheme(QStringLiteral("[A-Za-z][A-Za-z0-9+.-]*://"));
  QString out;
  qsizetype copied = 0;
  qsizetype from = 0;
  for (;;) {
    const QRegularExpressionMatch m = kScheme.match(AText, from);
    if (!m.hasMatch()) break;
    const qsizetype authority = m.capturedEnd();
    const qsizetype at = UserInfoEnd(AText, authority);
    if (at < 0) {
      from = authority;
      continue;
    }
    out += QStringView(AText).mid(copied, authority - copied);
    out += Masked();
    copied = at;
    from = at + 1;
  }
  if (copied == 0) return AText;
  out += QStringView(AText).mid(copied);
  return out;
}

}  // namespace

namespace {

// Whether AText holds AWord at AAt, ASCII letters in any case (AWord is lower case).
bool WordAt(QStringView AText, qsizetype AAt, QLatin1StringView AWord) {
  if (AAt + AWord.size() > AText.size()) return false;
  for (qsizetype i = 0; i < AWord.size(); ++i)
    if ((AText[AAt + i].unicode() | 0x20) != char16_t(AWord[i].unicode())) return false;
  return true;
}

struct TSecretHints {
  bool Url = false, Jwt = false, Setting = false;
};

// Every trace line passes here, so the hints are found in one pass over the text.
TSecretHints HintsOf(QStringView AText) {
  TSecretHints hints;
  for (qsizetype i = 0; i < AText.size(); ++i) {
    switch (AText[i].unicode()) {
      case u':':
        hints.Url = hints.Url || (i + 2 < AText.size() && AText[i + 1] == u'/' && AText[i + 2] == u'/');
        break;
      // A JSON web token starts with the encoded '{"'.
      case u'e':
        hints.Jwt = hints.Jwt || (i + 2 < AText.size() && AText[i + 1] == u'y' && AText[i + 2] == u'J');
        break;
      case u'p':
      case u'P':
        hints.Setting = hints.Setting || WordAt(AText, i, QLatin1StringView("pass")) ||
                        WordAt(AText, i, QLatin1StringView("pwd"));
        break;
      case u's':
      case u'S':
        hints.Setting = hints.Setting || WordAt(AText, i, QLatin1StringView("secret"));
        break;
      case u't':
      case u'T':
        hints.Setting = hints.Setting || WordAt(AText, i, QLatin1StringView("token"));
        break;
      default:
        break;
    }
  }
  return hints;
}

}  // namespace

QString SFMaskSecrets(const QString& AText) {
  const TSecretHints hints = HintsOf(AText);
  const bool url = hints.Url, jwt = hints.Jwt, setting = hints.Setting;
  if (!url && !jwt && !setting) return AText;
  QString out = AText;
  if (url) out = ForEachUrl(MaskUserInfo(out), MaskUrl);
  if (jwt) {
    static const QRegularExpression kJwt(QStringLiteral("eyJ[A-Za-z0-9_-]{4,}\\.[A-Za-z0-9_-]+(?:\\.[A-Za-z0-9_-]*)?"));
    out.replace(kJwt, Masked());
  }
  if (setting) {
    // Password=... and api_token=... up to the next blank, comma or quote; "PassPhrase: ..."
    // to the end of the line or the next comma, since a phrase holds blanks.
    static const QRegularExpression kAssigned(
        QStringLiteral("\\b([A-Za-z0-9_.-]*(?:pass(?:word|phrase|wd)?|pwd|secret|token)[A-Za-z0-9_.-]*\\s*=\\s*)"
                       "(?!\\*{7})[^\\s,;&\"']+"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression kLabelled(
        QStringLiteral("\\b([A-Za-z0-9_.-]*(?:pass(?:word|phrase|wd)?|pwd|secret|token)[A-Za-z0-9_.-]*\\s*:\\s+)"
                       "(?!\\*{7})[^,;&\"'\\r\\n]+"),
        QRegularExpression::CaseInsensitiveOption);
    out.replace(kAssigned, QStringLiteral("\\1") + Masked());
    out.replace(kLabelled, QStringLiteral("\\1") + Masked());
  }
  return out;
}
