/*
 * Turns program arguments into a command list, looks values up in it, reads Boolean texts and
 * signals the end-of-job event. Lookups by name share one search, so they agree on which of
 * several equal names counts. The functions keep no state between calls. For a failed job the
 * caller reports the failure first and sets the end event second, because a waiting helper reads
 * the outcome once that event is set.
 */
#include "app/commands/CommandText.h"

#include "foundation/ipc/JobTotals.h"
#include "foundation/platform/NamedObjects.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Trace.h"
#include "foundation/text/LiteTools.h"

#include <QRegularExpression>

void SFCommandFromArguments(const QStringList& AArguments, TStringList& ACommand) {
  ACommand.Clear();
  for (const QString& argument : AArguments) ACommand.Add(argument);
}

namespace {
int IndexOfCommandName(const TStringList& ACommand, const QString& AName) {
  for (int i = 0; i < ACommand.Count(); ++i) {
    const QString item = ACommand[i];
    const int eq = item.indexOf(QLatin1Char('='));
    // A bare switch such as "/Silent" has no name part, so a lookup by name never finds it.
    if (eq < 0) continue;
    if (QStringView(item).left(eq).compare(AName, Qt::CaseInsensitive) == 0) return i;
  }
  return -1;
}
}  // namespace

QString SFCommandValue(const TStringList& ACommand, const QString& AName) {
  const int i = IndexOfCommandName(ACommand, AName);
  if (i < 0) return {};
  const QString item = ACommand[i];
  // Later '=' signs stay in the value: "Path=a=b" gives "a=b". "Path=" gives an empty text just as
  // a missing item does; SFCommandHasName tells the two apart.
  return item.mid(item.indexOf(QLatin1Char('=')) + 1);
}

bool SFCommandHasName(const TStringList& ACommand, const QString& AName) {
  return IndexOfCommandName(ACommand, AName) >= 0;
}

bool SFBoolTrueOnly(const QString& AValue) {
  return AValue.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
}

bool SFBoolTextOrDigit(const QString& AValue, bool ADefault) { return StrAsBoolDef(AValue, ADefault); }

bool SFBoolClassLibrary(const QString& AValue, bool ADefault) {
  if (AValue.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) return true;
  if (AValue.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) return false;
  bool ok = false;
  const qlonglong number = AValue.trimmed().toLongLong(&ok);
  // Surrounding blanks disqualify a number: " 5" parses after trimming but differs from its
  // trimmed form, so it ends at the default.
  if (ok && AValue.trimmed() == AValue) return number != 0;
  // Hexadecimal numbers as the class library writes them ("$1F").
  if (AValue.startsWith(QLatin1Char('$'))) {
    const qlonglong hex = AValue.mid(1).toLongLong(&ok, 16);
    if (ok) return hex != 0;
  }
  return ADefault;
}

bool SFIsNotifyFlagName(const QString& AName) {
  static const QRegularExpression pattern(QStringLiteral("^SFWait[0-9A-F]{32}$"));
  return pattern.match(AName).hasMatch();
}

void SFNotifyFlagAtEnd(const QString& AName) {
  if (AName.isEmpty()) return;
  if (!SFIsNotifyFlagName(AName)) {
    TraceLine(QStringLiteral("[Error]: end-of-job event name refused: ") + AName);
    return;
  }
  try {
    TNamedEvent event = TNamedEvent::Create(AName, true, false);
    event.SetEvent();
  } catch (const std::exception& e) {
    TraceLine(QStringLiteral("[Error]: end-of-job event not set: ") + QString::fromUtf8(e.what()));
  }
}

void SFNotifyFlagFailed(const QString& AName, const QString& AReason) {
  // Stays quiet on a refused name, where SFNotifyFlagAtEnd writes a trace line.
  if (AName.isEmpty() || !SFIsNotifyFlagName(AName)) return;
  SFReportJobFailure(AName, AReason);
}

bool SFIsUnattendedCommand(const TStringList& ACommand) {
  if (SFBoolTextOrDigit(SFCommandValue(ACommand, QStringLiteral("Silent")), false)) return true;
  if (!SFCommandValue(ACommand, QLatin1String(kSFNotifyFlagKey)).isEmpty()) return true;
  // The file-manager menus start the program with "/Silent" only to keep the main window
  // hidden: the person who chose the menu item watches the copy their segment holds.
  if (SFCommandValue(ACommand, QStringLiteral("Cmd")).compare(QLatin1String("MemCmd"), Qt::CaseInsensitive) == 0)
    return false;
  // Compares whole items, since SFCommandValue skips those without '='. Silent=True and an event
  // name were tested earlier, so they count even for MemCmd.
  for (int i = 0; i < ACommand.Count(); ++i)
    if (ACommand[i].compare(QLatin1String("/Silent"), Qt::CaseInsensitive) == 0) return true;
  return false;
}
