/*
 * Checks how the user's, shared and temporary folders are derived from environment variables, the
 * user-dirs.dirs file and built-in defaults. Each test first sets or unsets the variables it
 * depends on and then queries the folder functions, so a changed variable must show in the next
 * call. Trailing slashes are expected to be stripped from the results throughout.
 */
#include "foundation/platform/SystemFolders.h"

#include "foundation/platform/EnvGuardForTests.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

namespace {
// A failed ASSERT leaves only this helper, not the calling test. The file is closed when the QFile
// goes out of scope, so the content is on disk before the caller reads it.
void WriteFile(const QString& path, const QByteArray& content) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(content);
}
}  // namespace

TEST(SystemFolders, XdgBaseFoldersFromEnvironmentOrHome) {
  TEnvGuard env;
  env.Set("HOME", "/home/ann/");
  env.Unset("XDG_CONFIG_HOME");
  env.Unset("XDG_DATA_HOME");
  env.Set("XDG_CACHE_HOME", "relative/cache");  // relative values are ignored
  env.Unset("XDG_RUNTIME_DIR");
  EXPECT_EQ(HomeFolder(), QStringLiteral("/home/ann"));
  EXPECT_EQ(XdgConfigHome(), QStringLiteral("/home/ann/.config"));
  EXPECT_EQ(XdgDataHome(), QStringLiteral("/home/ann/.local/share"));
  EXPECT_EQ(XdgCacheHome(), QStringLiteral("/home/ann/.cache"));
  EXPECT_EQ(XdgRuntimeDir(), QString());

  env.Set("XDG_CONFIG_HOME", "/cfg/");
  env.Set("XDG_DATA_HOME", "/data");
  env.Set("XDG_RUNTIME_DIR", "/run/user/1000");
  EXPECT_EQ(XdgConfigHome(), QStringLiteral("/cfg"));
  EXPECT_EQ(XdgDataHome(), QStringLiteral("/data"));
  EXPECT_EQ(XdgRuntimeDir(), QStringLiteral("/run/user/1000"));
}

TEST(SystemFolders, UserFoldersFromUserDirsFile) {
  QTemporaryDir config;
  ASSERT_TRUE(config.isValid());
  // The entries cover a $HOME prefix, an absolute path with a trailing slash, a relative path,
  // escaped quotes and a name that merely begins like $HOME.
  WriteFile(config.filePath("user-dirs.dirs"),
            "# written by xdg-user-dirs-update\n"
            "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
            "XDG_DOCUMENTS_DIR=\"/srv/docs/\"\n"
            "XDG_MUSIC_DIR=\"relative/music\"\n"
            "XDG_PICTURES_DIR=\"$HOME/My \\\"Pics\\\"\"\n"
            "XDG_VIDEOS_DIR=\"$HOMEVIDEOS\"\n");
  TEnvGuard env;
  env.Set("HOME", "/home/ann");
  env.Set("XDG_CONFIG_HOME", config.path());
  EXPECT_EQ(XdgUserDir(TXdgUserDir::Desktop), QStringLiteral("/home/ann/Schreibtisch"));
  EXPECT_EQ(XdgUserDir(TXdgUserDir::Documents), QStringLiteral("/srv/docs"));
  EXPECT_EQ(XdgUserDir(TXdgUserDir::Pictures), QStringLiteral("/home/ann/My \"Pics\""));
  // Values the format does not allow fall back to the defaults.
  EXPECT_EQ(XdgUserDir(TXdgUserDir::Music), QStringLiteral("/home/ann/Music"));
  // $HOMEVIDEOS has no slash after $HOME, so it is not the home prefix, and the default applies.
  EXPECT_EQ(XdgUserDir(TXdgUserDir::Videos), QStringLiteral("/home/ann/Videos"));
  // The file has no entry for this folder, which leads to the default as well.
  EXPECT_EQ(XdgUserDir(TXdgUserDir::Download), QStringLiteral("/home/ann/Downloads"));
}

TEST(SystemFolders, CommonAppDataOverrideAndFallback) {
  TEnvGuard env;
  env.Set("STEADFILE_COMMON_APPDATA", "/opt/shared/");
  EXPECT_EQ(CommonAppDataFolder(), QStringLiteral("/opt/shared"));
  env.Unset("STEADFILE_COMMON_APPDATA");
  env.Set("XDG_DATA_HOME", "/data");
  // The result depends on who runs the test: a user who may write to /var/lib gets that folder,
  // and others get XDG_DATA_HOME.
  const QString expected =
      ::access("/var/lib", W_OK) == 0 ? QStringLiteral("/var/lib") : QStringLiteral("/data");
  EXPECT_EQ(CommonAppDataFolder(), expected);
}

TEST(SystemFolders, TempFolderNeedsAnExistingFolder) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  TEnvGuard env;
  env.Set("TMPDIR", tmp.path() + "/");
  EXPECT_EQ(TempFolder(), tmp.path());
  // This subfolder is not created, so the value must be passed over in favour of /tmp.
  env.Set("TMPDIR", tmp.path() + "/missing");
  EXPECT_EQ(TempFolder(), QStringLiteral("/tmp"));
  env.Unset("TMPDIR");
  EXPECT_EQ(TempFolder(), QStringLiteral("/tmp"));
}
