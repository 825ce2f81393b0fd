#include "foundation/logs/SecretMask.h"

#include <QRegularExpression>

namespace {

const QString& Masked() {
  static const QString masked = QString::fromLatin1(kSFMaskedText);
  return masked;
}

// One URL: its user part, a webhook's path and secret-looking query values.
QString MaskUrl(const QString& AUrl) {
  static const QRegularExpression kUserInfo(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*://)[^/?#\\s]*@"));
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
  out.replace(kUserInfo, QStringLiteral("\\1") + Masked() + QLatin1Char('@'));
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
  if (url) {
    // The user part runs from the scheme to the last '@' before the host's end, whatever
    // it holds: a typed password may hold a comma, a blank, a quote or a '<', where the
    // URL as a whole is taken to end.
    static const QRegularExpression kUserInfo(QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://)[^/?#\\r\\n]*@"));
    out.replace(kUserInfo, QStringLiteral("\\1") + Masked() + QLatin1Char('@'));
    out = ForEachUrl(out, MaskUrl);
  }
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
