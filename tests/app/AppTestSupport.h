#pragma once
// A private user for one test: runtime, home, config, data, common and program data
// folders in a temporary folder, so parallel runs never meet each other's instance.

#include "copyengine/settings/SFSettings.h"

#include <QByteArray>
#include <QDir>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <map>

class TSFPrivateUser {
 public:
  TSFPrivateUser() {
    for (const char* name : {"runtime", "home", "config", "data", "common", "share"})
      QDir().mkpath(FDir.filePath(QLatin1String(name)));
    ::chmod(QFile::encodeName(FDir.filePath(QStringLiteral("runtime"))).constData(), 0700);
    Set("XDG_RUNTIME_DIR", Path("runtime"));
    Set("HOME", Path("home"));
    Set("XDG_CONFIG_HOME", Path("config"));
    Set("XDG_DATA_HOME", Path("data"));
    Set("STEADFILE_COMMON_APPDATA", Path("common"));
    Set("STEADFILE_DATA_DIR", Path("share"));
    SteadfileSettings()->ResetGlobalInstance();
  }
  ~TSFPrivateUser() {
    SteadfileSettings()->ResetGlobalInstance();
    for (const auto& [name, value] : FOld) {
      if (value.isNull())
        qunsetenv(name.constData());
      else
        qputenv(name.constData(), value);
    }
  }
  QString Path(const char* ASub) const { return FDir.filePath(QLatin1String(ASub)); }
  QString Root() const { return FDir.path(); }
  // The environment a child process of this user gets.
  QProcessEnvironment Environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : FOld) env.insert(QString::fromLatin1(name), qEnvironmentVariable(name.constData()));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
  }

 private:
  void Set(const char* AName, const QString& AValue) {
    FOld.emplace(QByteArray(AName), qgetenv(AName));
    qputenv(AName, QFile::encodeName(AValue));
  }
  QTemporaryDir FDir;
  std::map<QByteArray, QByteArray> FOld;
};
