#pragma once
// The update check's rules without widgets: when to check, the update information (an
// RSS-like document with one channel per interface language), version comparison, the
// installer's file name and the update INI in the common-users folder.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <pugixml.hpp>

#include <memory>

inline constexpr const char* kUpdateIniPath = "Steadfile/SteadfileUpdate.ini";
inline constexpr int kUpdateCheckDays = 14;

// The date-time as a whole day number counted from 1899-12-30, rounded to the nearest day.
qint64 SFUpdateDaySerial(const QDateTime& ANow);

enum class TSFUpdateDecision { Nothing, StoreDateOnly, Check };
// A forced check always runs; a first unforced run only stores the date; otherwise a
// check runs when more than 14 whole days lie between the stored day and today.
TSFUpdateDecision SFDecideUpdateCheck(bool AForce, qint64 AStoredDay, qint64 AToday);

// "Update"/"LastCheckDateTime" of the update INI (0: never or unreadable).
qint64 SFReadLastUpdateCheck(const QString& AIniPath = QLatin1String(kUpdateIniPath));
void SFStoreLastUpdateCheck(qint64 ADay, const QString& AIniPath = QLatin1String(kUpdateIniPath));
// Reads the INI, decides, and stores today's day when the decision asks for it.
TSFUpdateDecision SFStartUpdateDecision(bool AForce, const QDateTime& ANow,
                                        const QString& AIniPath = QLatin1String(kUpdateIniPath));

// major * 10^9 + minor * 10^6 + release; parts split at the first and second dot, a part
// that is not a number counts as 0 (so "3.14" counts as 3.0.0).
qint64 SFUpdateVersionValue(const QString& AVersion);
bool SFIsNewerVersion(const QString& ACurrent, const QString& ARemote);

// The installer's file name: the text after the later of the last '=' and the last '/',
// percent-decoded. Raises Exception for a name that is not one plain file name.
QString SFInstallerFileName(const QString& AUrl);

class TSFUpdateInfo {
 public:
  // False when the text is not well-formed XML.
  bool Load(const QByteArray& AText);
  // The first "/rss/channel[language=<lang>]/item/<name>": its text, or with AWholeMarkup
  // the markup between the end of its opening tag and the start of its closing tag.
  QString ItemValue(const QString& ALanguage, const QString& AName, bool AWholeMarkup,
                    const QString& ADefault) const;

 private:
  pugi::xml_document FDoc;
};
