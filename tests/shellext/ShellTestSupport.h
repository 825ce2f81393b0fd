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
#include <optional>

#include <dlfcn.h>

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

// GLib's own file URIs and command-line splitting, as the GTK file managers use them;
// loaded at run time, so that only the tests that need GLib skip where it is missing.
class TGLibLine {
 public:
  TGLibLine() : FLib(::dlopen("libglib-2.0.so.0", RTLD_NOW | RTLD_LOCAL)) {
    if (!FLib) return;
    FToUri = reinterpret_cast<TToUri>(::dlsym(FLib, "g_filename_to_uri"));
    FSplit = reinterpret_cast<TSplit>(::dlsym(FLib, "g_shell_parse_argv"));
    FFree = reinterpret_cast<TFree>(::dlsym(FLib, "g_free"));
    FFreeList = reinterpret_cast<TFreeList>(::dlsym(FLib, "g_strfreev"));
  }
  ~TGLibLine() {
    if (FLib) ::dlclose(FLib);
  }
  TGLibLine(const TGLibLine&) = delete;
  TGLibLine& operator=(const TGLibLine&) = delete;

  bool Loaded() const { return FLib && FToUri && FSplit && FFree && FFreeList; }
  // The URI of a local file, as GIO gives it for a file of that name.
  QByteArray Uri(const QByteArray& APath) const {
    char* uri = FToUri(APath.constData(), nullptr, nullptr);
    const QByteArray result(uri);
    FFree(uri);
    return result;
  }
  // The line split into arguments as GLib spawns a command line; nothing when it cannot.
  std::optional<QList<QByteArray>> Split(const QByteArray& ALine) const {
    int count = 0;
    char** arguments = nullptr;
    if (!FSplit(ALine.constData(), &count, &arguments, nullptr)) return std::nullopt;
    QList<QByteArray> result;
    for (int i = 0; i < count; ++i) result.append(QByteArray(arguments[i]));
    FFreeList(arguments);
    return result;
  }

 private:
  using TToUri = char* (*)(const char*, const char*, void**);
  using TSplit = int (*)(const char*, int*, char***, void**);
  using TFree = void (*)(void*);
  using TFreeList = void (*)(char**);
  void* FLib;
  TToUri FToUri = nullptr;
  TSplit FSplit = nullptr;
  TFree FFree = nullptr;
  TFreeList FFreeList = nullptr;
};
