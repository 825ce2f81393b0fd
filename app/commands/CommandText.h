#pragma once
// The command text every request to the program travels as: comma text of
// name=value items (see TStringList::CommaText), values found by name ignoring case,
// and the three ways its Boolean values are read.

#include "foundation/rtl/StringList.h"

#include <QString>
#include <QStringList>

// One item per argument, as given: argv is already split, so nothing is re-split.
void SFCommandFromArguments(const QStringList& AArguments, TStringList& ACommand);

// The value after the first '=' of the first item whose name matches ignoring case;
// empty when there is none.
QString SFCommandValue(const TStringList& ACommand, const QString& AName);
bool SFCommandHasName(const TStringList& ACommand, const QString& AName);

// True only for "True" in any letter case.
bool SFBoolTrueOnly(const QString& AValue);
// "True"/"T"/"1" and "False"/"F"/"0" in any case; anything else gives the default.
bool SFBoolTextOrDigit(const QString& AValue, bool ADefault);
// "True"/"False" in any case, or a whole number (non-zero is True); anything else gives
// the default. Read without the locale.
bool SFBoolClassLibrary(const QString& AValue, bool ADefault);

// The end-of-job event names the console helper makes: "SFWait" and 32 hex digits.
// Any other name is refused, since the name becomes a file in the runtime folder.
bool SFIsNotifyFlagName(const QString& AName);
// Sets the end-of-job event when the name is one of ours; never raises.
void SFNotifyFlagAtEnd(const QString& AName);
// Tells a waiting helper that the job behind the event failed and why: sets the event's
// companion "<name>Failed" when the helper made one. Called before the event itself.
void SFNotifyFlagFailed(const QString& AName, const QString& AReason = {});

// A command nobody watches: Silent=True, the bare switch "/Silent" (but not with a
// segment's command, which the file-manager menus hand over), or an end-of-job event a
// helper waits on. Its messages go to the log and to the helper, not to boxes.
bool SFIsUnattendedCommand(const TStringList& ACommand);

inline constexpr const char* kSFNotifyFlagKey = "FlagToNotifyAtEnd";
