#pragma once
// Points the user's config folder at a fresh temporary folder for one test and gives
// every test a new, unloaded settings instance; the environment is restored after.

#include "copyengine/settings/SFSettings.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

class SettingsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FTemp.isValid());
    FHadConfigHome = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    FOldConfigHome = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", FTemp.path().toUtf8());
    SteadfileSettings()->ResetGlobalInstance();
  }

  void TearDown() override {
    SteadfileSettings()->ResetGlobalInstance();
    if (FHadConfigHome)
      qputenv("XDG_CONFIG_HOME", FOldConfigHome);
    else
      qunsetenv("XDG_CONFIG_HOME");
  }

  QString ConfigHome() const { return FTemp.path(); }
  QString FileName() const { return FTemp.path() + QStringLiteral("/Orvane/Steadfile/Steadfile.ini"); }

  // Writes the settings file as a user or an older version would have left it.
  void WriteSettingsFile(const QByteArray& text) const {
    ASSERT_TRUE(QDir().mkpath(FTemp.path() + QStringLiteral("/Orvane/Steadfile")));
    QFile file(FileName());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(text), text.size());
  }

  QByteArray ReadSettingsFile() const {
    QFile file(FileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  // What the main window does at start-up: load when the file exists.
  static void LoadSettings() {
    const auto settings = SteadfileSettings();
    if (settings->GetUserSettingsAsIniOptions()->FileExists()) settings->GetUserSettings()->Load();
  }

  // What the main window does to save: create the folder, then save.
  static void SaveSettings() {
    const auto settings = SteadfileSettings();
    const QString fileName = settings->GetUserSettingsAsIniOptions()->GetFileName();
    ASSERT_TRUE(QDir().mkpath(fileName.left(fileName.lastIndexOf(QLatin1Char('/')))));
    settings->GetUserSettings()->Save();
  }

  // Drops the instance and loads a new one from the file, as a restarted program would.
  static void Restart() {
    SteadfileSettings()->ResetGlobalInstance();
    LoadSettings();
  }

 private:
  QTemporaryDir FTemp;
  bool FHadConfigHome = false;
  QByteArray FOldConfigHome;
};
