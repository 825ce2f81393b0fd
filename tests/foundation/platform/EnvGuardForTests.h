#pragma once
// Sets environment variables and the mount-table locations for one test and puts the
// previous values back afterwards.

#include "foundation/platform/VolumeInfo.h"

#include <QString>

#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <string>

class TEnvGuard {
 public:
  TEnvGuard() = default;
  TEnvGuard(const TEnvGuard&) = delete;
  TEnvGuard& operator=(const TEnvGuard&) = delete;
  ~TEnvGuard() { Restore(); }
  // Puts every changed variable back now.
  void Restore() {
    for (const auto& [name, value] : FSaved) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    FSaved.clear();
  }
  void Set(const char* name, const QString& value) {
    Save(name);
    ::setenv(name, value.toUtf8().constData(), 1);
  }
  void Unset(const char* name) {
    Save(name);
    ::unsetenv(name);
  }

 private:
  void Save(const char* name) {
    if (FSaved.count(name)) return;
    const char* old = std::getenv(name);
    FSaved[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> FSaved;
};

// Sets the time zone (TZ) for one scope and puts the previous one back.
class TTimeZoneGuard {
 public:
  explicit TTimeZoneGuard(const char* zone) { Use(zone); }
  ~TTimeZoneGuard() {
    FEnv.Restore();
    ::tzset();
  }
  void Use(const char* zone) {
    FEnv.Set("TZ", QString::fromUtf8(zone));
    ::tzset();
  }

 private:
  TEnvGuard FEnv;
};

// Points the process-wide mount table and sysfs root at fixtures under tests/data.
class TMountTableGuard {
 public:
  explicit TMountTableGuard(const QString& mountInfoName) {
    SetMountTablePath(DataPath(mountInfoName));
    SetSysfsRoot(DataPath(QStringLiteral("sysfs")));
  }
  ~TMountTableGuard() {
    SetMountTablePath(QString());
    SetSysfsRoot(QString());
  }
  // SF_TEST_DATA when the test runner sets it, else tests/data found from this header.
  static QString DataPath(const QString& name) {
    const char* root = std::getenv("SF_TEST_DATA");
    if (root && *root) return QString::fromUtf8(root) + QLatin1Char('/') + name;
    QString here = QString::fromUtf8(__FILE__);
    here.chop(QStringLiteral("foundation/platform/EnvGuardForTests.h").size());
    return here + QStringLiteral("data/") + name;
  }
};
