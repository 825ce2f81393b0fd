/*
 * Checks how an application instance turns environment folders, registered templates and its
 * instance name into settings paths, and how it hashes its identity. The tests that read settings
 * roots first set the user folders through an environment guard, then construct the instance.
 * Templates go in by key, and folders are derived from them on request, so a later change of
 * instance name shows in the next lookup. The hash tests compare the static function with fixed
 * digests and then with the member that applies it to the running program.
 */
#include "foundation/core/AppInstance.h"

#include "foundation/platform/EnvGuardForTests.h"
#include "foundation/rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {
// The settings roots as a user with a '%' in the home folder has them.
void SetUserFolders(TEnvGuard& env) {
  env.Set("HOME", "/home/a%sb");
  env.Set("XDG_CONFIG_HOME", "/home/a%sb/.config");
  env.Set("XDG_DATA_HOME", "/home/a%sb/.local/share");
  env.Set("STEADFILE_COMMON_APPDATA", "/srv/common");
}

// readlink writes no terminating null, so the returned byte count has to bound the string.
QString OwnExecutable() {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  return QString::fromUtf8(buffer, n);
}
}  // namespace

TEST(ApplicationInstance, SettingsRootsComeFromTheUserFolders) {
  TEnvGuard env;
  SetUserFolders(env);
  TApplicationInstance instance;
  EXPECT_EQ(instance.GetUserSettingsPath(), "/home/a%sb/.config/");
  EXPECT_EQ(instance.GetLocalUserSettingsPath(), "/home/a%sb/.local/share/");
  EXPECT_EQ(instance.GetCommonSettingsPath(), "/srv/common/");
  EXPECT_FALSE(instance.IsPortable());
  EXPECT_FALSE(instance.IsDebug());
  EXPECT_TRUE(instance.InstanceName().isEmpty());
}

TEST(ApplicationInstance, FoldersFollowTheInstanceName) {
  TEnvGuard env;
  SetUserFolders(env);
  TApplicationInstance instance;
  // Built the way the file-system library registers its settings folder: a root that
  // holds '%' (and even "%s") followed by the placeholder.
  const QString root = instance.GetUserSettingsPath() + "Brindlewax/Quillmere/";
  instance.SetTemplate("QuillmereUserSettings", root + "%s");
  instance.SetTemplate("Fixed", "/srv/fixed/");
  EXPECT_EQ(instance.GetTemplate("QuillmereUserSettings"), root + "%s");
  // With an empty name the trailing placeholder vanishes and leaves root, while the "%s" inside
  // /home/a%sb stays as text. Replacing the first placeholder found would damage the home folder
  // instead.
  EXPECT_EQ(instance.GetFolder("QuillmereUserSettings"), root);
  EXPECT_EQ(instance.GetFolder("Fixed"), "/srv/fixed/");

  // Naming the instance changes every derived folder at once; one without a
  // placeholder stays.
  instance.SetInstanceName("Work");
  // A non-empty name brings its own closing slash, so "Work" gives root + "Work/" and an empty
  // name gives no doubled slash.
  EXPECT_EQ(instance.GetFolder("QuillmereUserSettings"), root + "Work/");
  EXPECT_EQ(instance.GetFolder("Fixed"), "/srv/fixed/");

  instance.SetApplicationTypePrefix("Shell");
  EXPECT_EQ(instance.ApplicationTypePrefix(), "Shell");
  // The type prefix is stored but takes no part in deriving folders.
  EXPECT_EQ(instance.GetFolder("QuillmereUserSettings"), root + "Work/");

  instance.SetInstanceName(QString());
  EXPECT_EQ(instance.GetFolder("QuillmereUserSettings"), root);
}

TEST(ApplicationInstance, UnknownNamesAreAssertionFailures) {
  TApplicationInstance instance;
  try {
    instance.GetTemplate("Nope");
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), "Template key not found: Nope");
  }
  try {
    instance.GetFolder("Nope");
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), "Folder key not found: Nope");
  }
  // A template that derives to nothing counts as missing as well.
  instance.SetTemplate("Empty", "%s");
  // The instance has no name here, so "%s" becomes an empty string.
  EXPECT_THROW(instance.GetFolder("Empty"), EAssertionFailed);
}

TEST(ApplicationInstance, InstanceHashIsStableAndTellsInstancesApart) {
  struct Case {
    const char* path;
    const char* name;
    const char* hash;
  };
  const Case cases[] = {
      {"/usr/bin/steadfile", "", "94E3B1F61EAB4A56ECA7F7D0C1367701"},
      {"/usr/bin/steadfile", "Work", "404DCA23918A5BB5D927E8D91E69A4B7"},
  };
  // Fixed digests catch a change in how path, name and flag are combined, which comparing two
  // computed hashes would miss.
  for (const Case& c : cases)
    EXPECT_EQ(TApplicationInstance::InstanceHashOf(c.path, c.name, false), c.hash) << c.path << ":" << c.name;

  const QString base = TApplicationInstance::InstanceHashOf("/opt/a/steadfile", "", false);
  EXPECT_NE(base, TApplicationInstance::InstanceHashOf("/opt/b/steadfile", "", false));
  EXPECT_NE(base, TApplicationInstance::InstanceHashOf("/opt/a/steadfile", "", true));

  TApplicationInstance instance;
  const QString own = instance.GetInstanceHash();
  // Ties the member to the static function: it hashes the path of the running executable with the
  // current, still empty, name.
  EXPECT_EQ(own, TApplicationInstance::InstanceHashOf(OwnExecutable(), "", false));
  EXPECT_EQ(own, TApplicationInstance().GetInstanceHash());
  instance.SetInstanceName("Second");
  EXPECT_NE(instance.GetInstanceHash(), own);
}

TEST(ApplicationInstance, AccessorGivesOneInstance) {
  EXPECT_EQ(&ApplicationInstance(), &ApplicationInstance());
}
