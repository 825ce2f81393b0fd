#pragma once
// The program's one per-user settings file, "Steadfile.ini" in the user's config
// folder, and the single object that hands its INI store to every reader and writer
// of user settings. Creating the store reads nothing: the main window loads the file
// when it exists and saves it (atomically) after creating its folder.

#include "foundation/options/CommonOptions.h"
#include "foundation/options/IniTools.h"
#include "foundation/rtl/Interface.h"

#include <QString>
#include <QVariant>

#include <memory>

class ISteadfileSettings : public IInterface {
 public:
  static constexpr const char* IID = "{A0EB7000-61AF-4147-A14D-4571DB298F4A}";

  // Drops the process's instance; holders keep theirs, and the next SteadfileSettings
  // call makes a new one whose store is empty until loaded.
  virtual void ResetGlobalInstance() = 0;
  // The store every value read and write goes through.
  virtual ICommonOptionsPtr GetUserSettings() const = 0;
  // The same store as the INI object, for its file name. Valid while this object lives.
  virtual TINIOptions* GetUserSettingsAsIniOptions() const = 0;
};
using ISteadfileSettingsPtr = std::shared_ptr<ISteadfileSettings>;

class TSteadfileSettings : public ISteadfileSettings {
 public:
  // Names the file; neither reads it nor creates its folder.
  TSteadfileSettings();
  ~TSteadfileSettings() override;
  TSteadfileSettings(const TSteadfileSettings&) = delete;
  TSteadfileSettings& operator=(const TSteadfileSettings&) = delete;

  void ResetGlobalInstance() override;
  ICommonOptionsPtr GetUserSettings() const override;
  TINIOptions* GetUserSettingsAsIniOptions() const override;

 private:
  ICommonOptionsPtr FUserSettings;
  // Not owning: the object FUserSettings holds.
  TINIOptions* FUserSettingsAsIniOptions = nullptr;
};

// The process's settings object, made on first use.
ISteadfileSettingsPtr SteadfileSettings();

// The settings file's path: the user's config folder + "Orvane/Steadfile/Steadfile.ini".
QString SteadfileSettingsFileName();

// Stored values come back as text; these read them as the class library's variant
// conversion would. A text that is not of the type raises EConvertError
// "Could not convert variant of type (String) into type (...)".
//
// "True"/"False" in any letter case, or a number (non-zero is True).
bool SettingToBoolean(const QVariant& value);
// Integer text (blanks, a sign, decimal or "$"/"0x" hex digits) or a decimal number
// (rounded), brought into [minValue, maxValue]. Settings are edited by hand too, and
// an out-of-range value must not reach code that divides, allocates or loops by it.
int SettingToInteger(const QVariant& value, int minValue, int maxValue);
