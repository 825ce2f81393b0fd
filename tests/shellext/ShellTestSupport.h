#pragma once
// A private user whose config and data folders lie inside a fake home (as on a desktop),
// a stand-in main program named in ExecPath.ini, and a snapshot of a folder tree.

#include "tests/app/AppTestSupport.h"
#include "tests/support/WaitWithEvents.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <functional>

#include <ftw.h>
#include <sys/stat.h>

inline void SFWriteTestFile(const QString& APath, const QByteArray& AData, int AMode = 0644) {
  QDir().mkpath(QFileInfo(APath).path());
  QFile file(APath);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << APath.toStdString();
  file.write(AData);
  file.close();
  ::chmod(QFile::encodeName(APath).constData(), mode_t(AMode));
}

inline QByteArray SFReadTestFile(const QString& APath) {
  QFile file(APath);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class TShellTestUser {
 public:
  TShellTestUser() {
    Set("XDG_CONFIG_HOME", Home() + QStringLiteral("/.config"));
    Set("XDG_DATA_HOME", Home() + QStringLiteral("/.local/share"));
    Set("XDG_CONFIG_DIRS", FUser.Path("share") + QStringLiteral("/xdg"));
  }
  ~TShellTestUser() {
    for (const auto& [name, value] : FOld)
      value.isNull() ? qunsetenv(name.constData()) : qputenv(name.constData(), value);
    // Names that are not UTF-8 defeat the temporary folder's own clean-up: the tree goes
    // by its bytes, links and all, never following them.
    ::nftw(
        QFile::encodeName(FUser.Root()).constData(),
        [](const char* APath, const struct stat*, int, struct FTW*) { return ::remove(APath) == 0 ? 0 : 0; },
        16, FTW_DEPTH | FTW_PHYS);
  }
  QString Home() const { return FUser.Path("home"); }
  QString Path(const char* ASub) const { return FUser.Path(ASub); }
  QProcessEnvironment Environment() const { return FUser.Environment(); }

  // A program that records its arguments in "<program>.args", named in ExecPath.ini.
  QString InstallFakeProgram() {
    const QString program = FUser.Path("common") + QStringLiteral("/bin/fake-steadfile");
    // Started through its descriptor, a script's $0 is /dev/fd/N: it names its own place.
    const QByteArray args = QFile::encodeName(program + QStringLiteral(".args"));
    SFWriteTestFile(
        program,
        "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args + ".tmp' && mv '" + args + ".tmp' '" + args + "'\n",
        0755);
    WriteExecPath(program);
    return program;
  }
  void WriteExecPath(const QString& AProgram) {
    SFWriteTestFile(ExecPathFile(), "[Steadfile]\nExecPath=" + QFile::encodeName(AProgram) + "\n");
  }
  QString ExecPathFile() const {
    return FUser.Path("common") + QStringLiteral("/Orvane/Steadfile/ExecPath.ini");
  }

 private:
  void Set(const char* AName, const QString& AValue) {
    FOld.emplace(QByteArray(AName), qgetenv(AName));
    qputenv(AName, QFile::encodeName(AValue));
  }
  TSFPrivateUser FUser;
  std::map<QByteArray, QByteArray> FOld;
};

// Every file and folder below the root with its mode and content hash.
inline QMap<QString, QString> SFSnapshot(const QString& ARoot) {
  QMap<QString, QString> result;
  QDirIterator it(ARoot, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    struct stat st;
    ::lstat(QFile::encodeName(path).constData(), &st);
    QString value = QString::number(st.st_mode, 8);
    if (S_ISREG(st.st_mode))
      value += QLatin1Char(' ') +
               QString::fromLatin1(
                   QCryptographicHash::hash(SFReadTestFile(path), QCryptographicHash::Md5).toHex());
    result.insert(path.mid(ARoot.size()), value);
  }
  return result;
}
