// The folder watcher and the desktop launcher.
#include <gtest/gtest.h>

#include "vfs/support/VfsTestSupport.h"

#include "foundation/rtl/Exceptions.h"
#include "vfs/shellns/desktop/DesktopLauncher.h"
#include "vfs/shellns/desktop/FolderWatcher.h"

#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <sys/stat.h>

namespace {

// Tests a folder watcher and a desktop launcher against real files in temp folders. ReadUntil
// polls Read up to 50 times until the wanted number of changes has arrived, then returns what it
// has, so a shortfall shows as a failed comparison in the caller, not as a hang. In the launcher
// tests a shell script takes the opener's place and writes its arguments and working folder beside
// itself; the test then waits for those files to appear.
std::vector<TFolderChange> ReadUntil(TFolderWatcher& watcher, size_t count) {
  std::vector<TFolderChange> all;
  for (int i = 0; i < 50 && all.size() < count; ++i)
    for (const TFolderChange& c : watcher.Read(100)) all.push_back(c);
  return all;
}

TEST(FolderWatcherTest, ReportsCreatedRenamedDeletedAndAFolderGone) {
  TTempFolder temp;
  const QString watched = temp.Child("w");
  QDir().mkpath(watched);
  TFolderWatcher watcher;
  ASSERT_TRUE(watcher.Add(watched));
  EXPECT_FALSE(watcher.Add(temp.Child("missing")));
  EXPECT_TRUE(watcher.Read(0).empty());

  WriteLocalFile(watched + "/a", "x");
  QDir().mkdir(watched + "/sub");
  QDir().rename(watched + "/a", watched + "/b");
  QFile::remove(watched + "/b");
  std::vector<std::pair<TFolderChange::TKind, QString>> seen;
  // Six is the five changes expected below plus one Changed for the byte written to "a". Changed
  // records count towards the total but stay out of the comparison.
  for (const TFolderChange& c : ReadUntil(watcher, 6)) {
    EXPECT_EQ(c.Folder, watched);
    if (c.Kind != TFolderChange::Changed) seen.emplace_back(c.Kind, c.Name);
  }
  const std::vector<std::pair<TFolderChange::TKind, QString>> expected{
      {TFolderChange::Created, "a"},     {TFolderChange::Created, "sub"}, {TFolderChange::RenamedFrom, "a"},
      {TFolderChange::RenamedTo, "b"},   {TFolderChange::Deleted, "b"}};
  EXPECT_EQ(seen, expected);

  // rmdir takes an empty folder only, so "sub" has to go before the watched folder can.
  QDir().rmdir(watched + "/sub");
  QDir().rmdir(watched);
  bool gone = false;
  for (const TFolderChange& c : ReadUntil(watcher, 2)) gone = gone || c.Kind == TFolderChange::FolderGone;
  EXPECT_TRUE(gone);
}

TEST(FolderWatcherTest, LinksAreNotFollowed) {
  TTempFolder temp;
  QDir().mkpath(temp.Child("real"));
  ASSERT_EQ(::symlink("real", temp.Child("link").toUtf8().constData()), 0);
  TFolderWatcher watcher;
  // The link's target exists, so it is the link itself that Add turns down.
  EXPECT_FALSE(watcher.Add(temp.Child("link")));
}

// Writes its arguments, one per line, and its working folder next to itself.
QString RecordingOpener(const TTempFolder& temp) {
  const QString script = temp.Child("opener");
  // The arguments go to a temporary name and are moved into place, so a waiting test never reads
  // half a file. The working folder is written first and is therefore complete once ".args"
  // exists.
  WriteLocalFile(script, "#!/bin/sh\npwd > \"$0.cwd\"\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args.tmp\"\n"
                         "mv \"$0.args.tmp\" \"$0.args\"\n");
  ::chmod(script.toUtf8().constData(), 0755);
  return script;
}

// Gives up after ten seconds with an empty array, which then fails the caller's comparison.
QByteArray WaitForFile(const QString& path) {
  QElapsedTimer timer;
  timer.start();
  while (!LocalExists(path) && timer.elapsed() < 10000) QThread::msleep(20);
  return LocalExists(path) ? ReadLocalFile(path) : QByteArray();
}

TEST(DesktopLauncherTest, PathsReachTheOpenerAsOneArgumentNeverThroughAShell) {
  TTempFolder temp;
  const QString opener = RecordingOpener(temp);
  TDesktopLauncher launcher(opener, false);
  // A shell would run the touch and split the name at its spaces and semicolon. The launcher's
  // working folder is the temp folder, so a "pwned" file would turn up where the test looks for
  // it.
  const QString hostile = temp.Child("$(touch pwned) a b;c");
  launcher.open(hostile, temp.Path());
  EXPECT_EQ(WaitForFile(opener + ".args"), "file://" + QString(temp.Path()).toUtf8().toPercentEncoding("/") +
                                               "/%24%28touch%20pwned%29%20a%20b%3Bc\n");
  EXPECT_EQ(WaitForFile(opener + ".cwd").trimmed(), temp.Path().toUtf8());
  EXPECT_FALSE(LocalExists(temp.Child("pwned")));
  // Without this the next wait would return the first call's arguments at once.
  QFile::remove(opener + ".args");
  launcher.explore(QStringLiteral("trash:///"));
  EXPECT_EQ(WaitForFile(opener + ".args"), "trash:///\n");
}

TEST(DesktopLauncherTest, OnlyLocalPathsAreTaken) {
  TDesktopLauncher launcher(QStringLiteral("/nonexistent/opener"), false);
  for (const char* bad : {"relative", "http://host/x", "file:///tmp", "trash:///", ""})
    EXPECT_THROW(launcher.open(QString::fromUtf8(bad), QString()), Exception) << bad;
  EXPECT_THROW(launcher.explore(QStringLiteral("smb://host/share")), Exception);
  // A local path the opener cannot take is an error, not silence.
  EXPECT_THROW(launcher.open(QStringLiteral("/tmp"), QString()), Exception);
}

}  // namespace
