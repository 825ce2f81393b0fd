#pragma once
// System helpers that raise exceptions with readable texts: the platform and kernel
// version, drive lists from the mount table, the temporary and system folders, free
// space, file version texts and the OS error texts (see platform/OSError.h).

#include "foundation/platform/OSError.h"
#include "foundation/platform/VolumeInfo.h"
#include "foundation/rtl/DateTime.h"

#include <QByteArray>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

// Entry points bound late on other systems are plain calls here; these stay so start-up
// and shut-down code reads the same.
inline void LoadProcedures() {}
inline void UnloadProcedures() {}
inline void LoadUnicodeLayer() {}
// Every supported system handles Unicode: nothing to check, nothing shown.
inline void CheckUnicodeLayer() {}

// The date and time settings of the user's locale (LC_ALL, LC_TIME, LANG), its
// patterns turned into format letters. The C locale keeps the invariant settings.
void FillFormatSettingsFromLocale(TFormatSettings& settings);
// The same for a given locale.
TFormatSettings FormatSettingsOfLocale(const QLocale& locale);
// The process-wide settings every date and time text shown to the user or logged is
// written with: the user's locale as the first call found it, unless replaced.
using TFormatSettingsPtr = std::shared_ptr<const TFormatSettings>;
TFormatSettingsPtr LocaleFormatSettings();
// Replaces them; null reads the user's locale again.
void SetLocaleFormatSettings(TFormatSettingsPtr settings);

// True for the super-user.
bool IsUserAnAdmin();

// The platform family: always 2 (the NT-like family, full Unicode and security).
int GetWinPlatform();
// The kernel version as major * 65536 + minor (6.1 gives 393217).
int GetWindowsVersionNumber();

// Root paths ('/'-terminated) of the fixed drives, in the order of the mount table.
QStringList GetAnsiDriveList();
QStringList GetWideDriveList();
// Appends, without clearing the list, the roots whose drive type is in the set,
// walking the mount table from its last drive to its first.
void FillWithDriveList(const TDriveTypeSet& types, QStringList& list);
// The same for lists that hold their texts as bytes (path-codec encoded).
void UTF8FillWithDriveList(const TDriveTypeSet& types, QList<QByteArray>& list);

// The temporary folder with a trailing '/'.
QString GetTempDirectory();
// The folder of the system's shared libraries.
QString GetSystemDirectoryPath();

// Free bytes available to the calling user on the volume holding the path; 0 on
// failure, or ELastWin32Error when raiseOnError is set.
std::int64_t GetVolumeFreeSpace(const QString& path, bool raiseOnError);

// The file version our programs carry ("1.2.3.4"): our executables and libraries hold
// a version record; other files give the empty text, as does a missing file.
QString GetFileVersionString(const QString& path);
// The version without its last part ("3.0.1.17" gives "3.0.1"); empty without a '.'.
QString GetShortFileVersionString(const QString& path);
// The bytes in front of the version text in a version record.
QByteArray FileVersionRecordPrefix();
