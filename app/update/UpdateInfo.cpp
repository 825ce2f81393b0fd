/*
 * Decides whether an update check is due and reads what the check brings back.
 * SFStartUpdateDecision joins the first half: it turns the clock into a day number, compares it
 * with the day kept in the INI and writes the new day back when the decision asks for it. A failed
 * read of the INI counts as day 0, while a failed write reaches the caller. The rest is pure text
 * work on versions, addresses and the feed, where ItemValue searches the document that Load parsed
 * last.
 */
#include "app/update/UpdateInfo.h"

#include "foundation/ipc/CommonUserFolderClient.h"
#include "foundation/options/IniTools.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Streams.h"
#include "foundation/rtl/Trace.h"
#include "foundation/text/LiteTools.h"

#include <QUrl>

#include <cmath>
#include <sstream>

// Local time counts, and from noon on the next day's number is returned: 1 January 1900 at 18:00
// is 2 + 0.75 = 2.75, which rounds to 3.
qint64 SFUpdateDaySerial(const QDateTime& ANow) {
  static const QDate kEpoch(1899, 12, 30);
  const QDateTime local = ANow.toLocalTime();
  const double days = double(kEpoch.daysTo(local.date())) + local.time().msecsSinceStartOfDay() / 86400000.0;
  return qint64(std::llround(days));
}

TSFUpdateDecision SFDecideUpdateCheck(bool AForce, qint64 AStoredDay, qint64 AToday) {
  if (AForce) return TSFUpdateDecision::Check;
  if (AStoredDay == 0) return TSFUpdateDecision::StoreDateOnly;
  // With day 100 stored, day 114 gives a difference of 14 and no check, and day 115 gives one. A
  // stored day later than today gives a negative difference and so no check either.
  return AToday - AStoredDay > kUpdateCheckDays ? TSFUpdateDecision::Check : TSFUpdateDecision::Nothing;
}

namespace {
// A file that does not exist gives empty options and no error, so the reader falls back to its
// default and the writer can create the INI.
std::unique_ptr<TINIOptions> LoadUpdateIni(const QString& AIniPath) {
  auto ini = std::make_unique<TINIOptions>();
  if (CommonUserFolderClient().FileExists(AIniPath)) {
    TMemoryStream stream;
    CommonUserFolderClient().LoadStreamFromFile(stream, AIniPath);
    ini->SetText(QString::fromUtf8(stream.Bytes()));
  }
  return ini;
}
}  // namespace

qint64 SFReadLastUpdateCheck(const QString& AIniPath) {
  try {
    const QString text = LoadUpdateIni(AIniPath)->GetAsStringDef(QStringLiteral("Update/LastCheckDateTime"),
                                                                 QStringLiteral("0"));
    bool ok = false;
    const qint64 day = text.trimmed().toLongLong(&ok);
    // Text that is not wholly a number counts as 0, which leads to the same decision as a first
    // run.
    return ok ? day : 0;
  } catch (const Exception& e) {
    TraceLine(QStringLiteral("Update INI not read: ") + e.Message());
    return 0;
  }
}

void SFStoreLastUpdateCheck(qint64 ADay, const QString& AIniPath) {
  // The whole INI is loaded before one value is changed, so its other entries are written back
  // too. A read error is not caught here: going on with empty options would replace the file by
  // one holding this single entry.
  std::unique_ptr<TINIOptions> ini = LoadUpdateIni(AIniPath);
  ini->SetValue(QStringLiteral("Update/LastCheckDateTime"), QString::number(ADay));
  TMemoryStream stream(ini->GetText().toUtf8());
  CommonUserFolderClient().SaveStreamToFile(stream, AIniPath, false);
}

TSFUpdateDecision SFStartUpdateDecision(bool AForce, const QDateTime& ANow, const QString& AIniPath) {
  const qint64 today = SFUpdateDaySerial(ANow);
  const TSFUpdateDecision decision = SFDecideUpdateCheck(AForce, SFReadLastUpdateCheck(AIniPath), today);
  // The day is stored before any check has run. A check that fails later is therefore not repeated
  // by the next start, but only after the interval or when forced.
  if (decision != TSFUpdateDecision::Nothing) SFStoreLastUpdateCheck(today, AIniPath);
  return decision;
}

qint64 SFUpdateVersionValue(const QString& AVersion) {
  const qsizetype first = AVersion.indexOf(QLatin1Char('.'));
  const qsizetype second = first < 0 ? -1 : AVersion.indexOf(QLatin1Char('.'), first + 1);
  QString major = AVersion, minor, release;
  if (first >= 0 && second >= 0) {
    major = AVersion.left(first);
    minor = AVersion.mid(first + 1, second - first - 1);
    release = AVersion.mid(second + 1);
  } else if (first >= 0) {
    // One dot: only the major part is read ("3.14" counts as 3.0.0).
    major = AVersion.left(first);
  }
  auto number = [](const QString& AText) -> qint64 {
    bool ok = false;
    const qint64 v = AText.trimmed().toLongLong(&ok);
    return ok ? v : 0;
  };
  // "2.5.13" becomes 2005000013. Comparing these sums orders versions correctly as long as the
  // minor part stays below 1000 and the release below 1000000.
  return number(major) * 1000000000LL + number(minor) * 1000000LL + number(release);
}

bool SFIsNewerVersion(const QString& ACurrent, const QString& ARemote) {
  return SFUpdateVersionValue(ACurrent) < SFUpdateVersionValue(ARemote);
}

QString SFInstallerFileName(const QString& AUrl) {
  // In "/get?file=a%20b.deb" the '=' lies behind the last '/', so the name is "a b.deb". With
  // neither character both searches give -1 and the whole text is taken.
  const qsizetype cut = std::max(AUrl.lastIndexOf(QLatin1Char('=')), AUrl.lastIndexOf(QLatin1Char('/')));
  const QString raw = AUrl.mid(cut + 1);
  const QString name = QUrl::fromPercentEncoding(raw.toUtf8());
  // The checks look at the decoded name, since a separator written as %2F appears only after
  // decoding.
  bool bad = name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
             name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'));
  for (QChar c : name)
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) bad = true;
  if (bad) throw Exception(QStringLiteral("The update's download address names no plain file: %1").arg(raw));
  return name;
}

bool TSFUpdateInfo::Load(const QByteArray& AText) {
  return bool(FDoc.load_buffer(AText.constData(), size_t(AText.size())));
}

QString TSFUpdateInfo::ItemValue(const QString& ALanguage, const QString& AName, bool AWholeMarkup,
                                 const QString& ADefault) const {
  // The language comes from a language file: it enters the query as a value, never as text.
  pugi::xpath_variable_set vars;
  vars.set("lang", ALanguage.toUtf8().constData());
  const QByteArray query = "/rss/channel[language=$lang]/item/*[local-name()=$name]";
  vars.set("name", AName.toUtf8().constData());
  pugi::xpath_node node;
  try {
    node = FDoc.select_node(query.constData(), &vars);
  } catch (const pugi::xpath_exception&) {
    return ADefault;
  }
  if (!node.node()) return ADefault;
  // An element that exists but holds no text gives an empty string, not the default.
  if (!AWholeMarkup) return QString::fromUtf8(node.node().text().get());
  std::ostringstream out;
  node.node().print(out, "", pugi::format_raw);
  const QString xml = QString::fromStdString(out.str());
  // The raw print adds no indentation, so the text between the first '>' and the last '<' is the
  // inner markup as it stands. An element printed as one self-closing tag has its '<' before its
  // '>' and gives an empty string.
  const qsizetype open = xml.indexOf(QLatin1Char('>'));
  const qsizetype close = xml.lastIndexOf(QLatin1Char('<'));
  if (open < 0 || close <= open) return QString();
  return xml.mid(open + 1, close - open - 1);
}
