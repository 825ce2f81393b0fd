// The program as `cmake --install` leaves it in a temporary prefix (made once by the
// install fixture): the layout, the desktop entry and its icon, and the installed
// programs finding their data folder with no STEADFILE_DATA_DIR.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

namespace {

// The build passes the locations in as macros, and the literals around them join at compile time.
// kPrefix must stay above the constants built from it, because constants in one source file are
// initialised in the order they are written.
const QString kPrefix = QStringLiteral(SF_INSTALL_PREFIX);
const QString kSourceDir = QStringLiteral(SF_SOURCE_DIR);
const QString kProgramDir = kPrefix + QStringLiteral("/" SF_INSTALL_PROGRAM_DIR);
const QString kDataDir = kPrefix + QStringLiteral("/" SF_INSTALL_DATA_DIR);
const QString kShare = kPrefix + QStringLiteral("/" SF_INSTALL_SHARE_DIR);

// The wizard test waits until each of these names has been opened in the installed icons folder,
// and the layout test checks that they exist there.
const QStringList kTaskPictures = {"task-copy-data.svg",       "task-copy-video.svg",
                                   "task-replace-bad.svg",     "task-copy-from-network.svg",
                                   "task-copy-to-network.svg", "task-navigator.svg"};

// A missing or unreadable file gives an empty string, just as an empty file does. Callers
// therefore check the text they get, and a missing page shows up as missing content.
QString ReadText(const QString& APath) {
  QFile file(APath);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A user of its own for the installed programs, without STEADFILE_DATA_DIR.
class TInstalledUser {
 public:
  // Every folder that Environment points to is made inside the temporary folder. The runtime
  // folder is limited to its owner with mode 0700, as the XDG rules for it demand.
  TInstalledUser() {
    for (const char* name : {"runtime", "home", "config", "data", "cache", "common"})
      QDir().mkpath(FDir.filePath(QLatin1String(name)));
    ::chmod(QFile::encodeName(FDir.filePath(QStringLiteral("runtime"))).constData(), 0700);
  }
  QString Path(const char* AName) const { return FDir.filePath(QLatin1String(AName)); }
  // Starts from the environment of the test run, so PATH and the like stay usable, and replaces
  // what would lead to the real user's files. With STEADFILE_DATA_DIR removed, a program has to
  // find its data folder by itself. The offscreen platform lets windows open without a display.
  QProcessEnvironment Environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("STEADFILE_DATA_DIR"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Path("runtime"));
    env.insert(QStringLiteral("HOME"), Path("home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), Path("config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), Path("data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), Path("cache"));
    env.insert(QStringLiteral("STEADFILE_COMMON_APPDATA"), Path("common"));
    return env;
  }
  // Runs a program to its end; its standard output.
  QString Run(const QString& AProgram, const QStringList& AArguments, int* AExitCode = nullptr) const {
    QProcess process;
    process.setProcessEnvironment(Environment());
    // Error output goes straight to the test's own, so the returned text is standard output alone.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(AProgram, AArguments);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(process.waitForFinished(30000)) << AProgram.toStdString();
    if (AExitCode) *AExitCode = process.exitCode();
    return QString::fromLocal8Bit(process.readAllStandardOutput());
  }

 private:
  // Deleted with its contents when this object goes, so the object must outlive the programs
  // started with its environment.
  QTemporaryDir FDir;
};

// Names of the files opened in a folder, seen through inotify from before a start.
class TOpenWatch {
 public:
  // inotify reports only what happens after the watch is added, so the object must be made before
  // the program starts. The descriptor is non-blocking, so a read with nothing to fetch returns at
  // once.
  explicit TOpenWatch(const QString& AFolder) {
    FFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (FFd >= 0) ::inotify_add_watch(FFd, QFile::encodeName(AFolder).constData(), IN_OPEN);
  }
  ~TOpenWatch() {
    if (FFd >= 0) ::close(FFd);
  }
  bool Valid() const { return FFd >= 0; }
  // Waits until every name was opened or the time is up; the names seen.
  QSet<QString> WaitFor(const QStringList& ANames, int ATimeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!Seen(ANames) && timer.elapsed() < ATimeoutMs) {
      pollfd fd{FFd, POLLIN, 0};
      // Wakes at least every 200 ms, so the overall time limit is checked again even when no file
      // is opened.
      if (::poll(&fd, 1, 200) <= 0) continue;
      // Aligned for the event structure, because the records are read in place through a cast
      // pointer.
      alignas(inotify_event) char buffer[4096];
      const ssize_t n = ::read(FFd, buffer, sizeof buffer);
      // Records differ in length: a fixed header, then len bytes of name padded with zeros. The
      // step must add both, or the next record would be read from the middle of this one. A failed
      // read gives -1 and skips the loop.
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // A length of zero means the event concerns the watched folder itself and carries no name.
        if (event->len > 0) FSeen.insert(QFile::decodeName(event->name));
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return FSeen;
  }

 private:
  bool Seen(const QStringList& ANames) const {
    for (const QString& name : ANames)
      if (!FSeen.contains(name)) return false;
    return true;
  }
  int FFd = -1;
  QSet<QString> FSeen;
};

// Asks the program to end and gives it 10 s before killing it. The last wait collects the process,
// so it is gone before its temporary folders are removed.
void Stop(QProcess& AProcess) {
  if (AProcess.state() == QProcess::NotRunning) return;
  AProcess.terminate();
  if (!AProcess.waitForFinished(10000)) AProcess.kill();
  AProcess.waitForFinished(5000);
}

// The string literals naming HTML pages in the program's sources: the help topics.
QSet<QString> HelpTopicsInSources() {
  // Captures the bare page name with or without the leading folder: "/help/last_changes.html" and
  // "last_changes.html" both give last_changes.html, which the set keeps once. A literal with
  // another folder in front does not match.
  static const QRegularExpression kTopic(QStringLiteral("\"(?:/help/)?([A-Za-z0-9_.-]+\\.html)\""));
  QSet<QString> topics;
  // The tests folder is not in the list, so page names written in tests do not count as topics.
  for (const char* folder : {"app", "console", "copyengine", "foundation", "remotefs", "shellext", "vfs"}) {
    QDirIterator it(kSourceDir + QLatin1Char('/') + QLatin1String(folder), {"*.cpp", "*.h"}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString text = ReadText(it.next());
      for (const QRegularExpressionMatch& m : kTopic.globalMatch(text)) topics.insert(m.captured(1));
    }
  }
  return topics;
}

class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so a missing installation is reported
    // by this one message and not by many failed checks.
    ASSERT_TRUE(QFileInfo(kProgramDir + QStringLiteral("/steadfile")).isExecutable())
        << "no installation in " << kPrefix.toStdString() << " (the install fixture makes it)";
  }
};

TEST_F(Installed, LayoutHoldsTheProgramsTheDataFolderTheEntryAndTheIcons) {
  struct TCase {
    QString Path;
    // False means the executable bit is not checked, not that it must be absent.
    bool Executable;
  };
  const TCase cases[] = {
      {kProgramDir + "/steadfile", true},
      {kProgramDir + "/steadfile-cmd", true},
      {kProgramDir + "/steadfile-shellhost", true},
      {kProgramDir + "/libsteadfile-shell.so", false},
      {kDataDir + "/help/last_changes.html", false},
      {kDataDir + "/help/command-line-arguments.html", false},
      {kDataDir + "/icons/steadfile.svg", false},
      {kDataDir + "/FirstSteps/eng/Step1.htm", false},
      {kDataDir + "/FirstSteps/eng/copy-window.png", false},
      {kShare + "/applications/steadfile.desktop", false},
      {kShare + "/icons/hicolor/scalable/apps/steadfile.svg", false},
      {kShare + "/icons/hicolor/48x48/apps/steadfile.png", false},
  };
  for (const TCase& c : cases) {
    const QFileInfo info(c.Path);
    // The size is checked too, so a file installed empty fails like a missing one.
    EXPECT_TRUE(info.isFile() && info.size() > 0) << c.Path.toStdString();
    if (c.Executable) {
      EXPECT_TRUE(info.isExecutable()) << c.Path.toStdString();
    }
  }
  for (const QString& picture : kTaskPictures) EXPECT_TRUE(QFileInfo::exists(kDataDir + "/icons/" + picture));

  // The commands a user types are links into the program folder.
  for (const char* name : {"steadfile", "steadfile-cmd"}) {
    const QFileInfo link(kPrefix + QStringLiteral("/bin/") + QLatin1String(name));
    EXPECT_TRUE(link.isSymLink()) << name;
    // Both sides are resolved to their real paths, so the check holds for relative and absolute
    // links and for a prefix that itself contains links.
    EXPECT_EQ(link.canonicalFilePath(),
              QFileInfo(kProgramDir + "/" + QLatin1String(name)).canonicalFilePath());
  }

  // The PNG is the 48 px size its folder promises (width and height in the header).
  QFile png(kShare + "/icons/hicolor/48x48/apps/steadfile.png");
  ASSERT_TRUE(png.open(QIODevice::ReadOnly));
  // These 24 bytes are the 8-byte signature, the length and type of the first chunk, then width
  // and height as 4-byte big-endian numbers from offset 16. 48 is 0x30, so each must read 00 00 00
  // 30.
  const QByteArray header = png.read(24);
  ASSERT_EQ(header.left(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
  // The length is given explicitly, because the expected bytes contain zeros that would otherwise
  // end the string.
  EXPECT_EQ(header.mid(16, 8), QByteArray("\0\0\0\x30\0\0\0\x30", 8));
}

TEST_F(Installed, DesktopEntryValidatesAndNamesTheProgramAndTheIconTheMenusUse) {
  const QString entry = kShare + QStringLiteral("/applications/steadfile.desktop");
  QProcess validate;
  validate.setProcessChannelMode(QProcess::MergedChannels);
  validate.start(QStringLiteral("desktop-file-validate"), {entry});
  // The start is checked apart from the finish, so a missing tool gives its own message and is not
  // taken for an invalid entry.
  ASSERT_TRUE(validate.waitForStarted(10000)) << "desktop-file-validate is missing: run scripts/setup-deps";
  ASSERT_TRUE(validate.waitForFinished(10000));
  EXPECT_EQ(validate.exitCode(), 0) << validate.readAll().toStdString();

  const QString text = ReadText(entry);
  // The line breaks on both sides make this a match of the whole line. The command has no path, so
  // the menu finds it by name, which is why the link in bin is checked next.
  EXPECT_TRUE(text.contains(QStringLiteral("\nExec=steadfile\n")));
  EXPECT_TRUE(QFileInfo::exists(kPrefix + QStringLiteral("/bin/steadfile")));
  const QRegularExpressionMatch icon = QRegularExpression(QStringLiteral("\nIcon=([^\n]+)\n")).match(text);
  ASSERT_TRUE(icon.hasMatch());

  // Registration by the installed helper finds the installed extension beside it; the
  // menu it writes runs the installed host and names the installed icon.
  TInstalledUser user;
  // Starts at -1, so the 0 expected below has to come from the run itself.
  int exitCode = -1;
  // Registration writes below the data folder of the temporary user, so the menus of whoever runs
  // the test stay as they are.
  user.Run(kPrefix + QStringLiteral("/bin/steadfile-cmd"), {QStringLiteral("RegSvr")}, &exitCode);
  ASSERT_EQ(exitCode, 0);
  const QString menu =
      ReadText(user.Path("data") + QStringLiteral("/kio/servicemenus/steadfile-shell.desktop"));
  ASSERT_FALSE(menu.isEmpty());
  const QRegularExpressionMatch menuIcon =
      QRegularExpression(QStringLiteral("\nIcon=([^\n]+)\n")).match(menu);
  ASSERT_TRUE(menuIcon.hasMatch());
  // The desktop entry and the written menu must name the same icon. The loop below then puts that
  // name into both paths; the name steadfile, for example, gives scalable/apps/steadfile.svg.
  EXPECT_EQ(menuIcon.captured(1), icon.captured(1));
  for (const char* size : {"scalable/apps/%1.svg", "48x48/apps/%1.png"})
    EXPECT_TRUE(QFileInfo::exists(kShare + QStringLiteral("/icons/hicolor/") +
                                  QString::fromLatin1(size).arg(icon.captured(1))))
        << size;
  // The menu must hold the host's resolved path, hence the canonical form here.
  EXPECT_TRUE(
      menu.contains(QFileInfo(kProgramDir + QStringLiteral("/steadfile-shellhost")).canonicalFilePath()));
  // Removes the registration again and checks that this also succeeds from the installed place.
  user.Run(kPrefix + QStringLiteral("/bin/steadfile-cmd"), {QStringLiteral("UnRegSvr")}, &exitCode);
  EXPECT_EQ(exitCode, 0);
}

TEST_F(Installed, ProgramStartedOffscreenTakesItsPicturesAndGuideFromTheInstalledDataFolder) {
  TInstalledUser user;
  {
    // No arguments: the wizard opens with its six task pictures.
    TOpenWatch pictures(kDataDir + QStringLiteral("/icons"));
    // Without a working watch the wait would only run into its time limit, so the test stops here
    // before starting the program.
    ASSERT_TRUE(pictures.Valid());
    QProcess program;
    program.setProcessEnvironment(user.Environment());
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.setStandardOutputFile(QProcess::nullDevice());
    program.start(kPrefix + QStringLiteral("/bin/steadfile"), {});
    ASSERT_TRUE(program.waitForStarted(10000));
    // Returns as soon as all six pictures were opened; the 60 s are only the upper bound for a
    // slow start.
    const QSet<QString> seen = pictures.WaitFor(kTaskPictures, 60000);
    Stop(program);
    for (const QString& picture : kTaskPictures) EXPECT_TRUE(seen.contains(picture)) << picture.toStdString();
  }
  {
    // The guide's pages are the installed ones, not only the copies built into the program.
    TOpenWatch guide(kDataDir + QStringLiteral("/FirstSteps/eng"));
    ASSERT_TRUE(guide.Valid());
    QProcess program;
    program.setProcessEnvironment(user.Environment());
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.setStandardOutputFile(QProcess::nullDevice());
    program.start(kPrefix + QStringLiteral("/bin/steadfile"), {QStringLiteral("FirstSteps=True")});
    ASSERT_TRUE(program.waitForStarted(10000));
    // Waiting for the first page is enough to show where the guide is read from.
    const QSet<QString> seen = guide.WaitFor({QStringLiteral("Step1.htm")}, 60000);
    Stop(program);
    EXPECT_TRUE(seen.contains(QStringLiteral("Step1.htm")));
  }
}

TEST_F(Installed, HelperWithoutArgumentsNamesItsInstalledHelpPageWhichListsEverySwitch) {
  TInstalledUser user;
  const QString usage = user.Run(kPrefix + QStringLiteral("/bin/steadfile-cmd"), {});
  const QRegularExpressionMatch named = QRegularExpression(QStringLiteral("help page: (\\S+)")).match(usage);
  ASSERT_TRUE(named.hasMatch()) << usage.toStdString();
  // Compared as resolved paths, because the helper is started through the link in bin and may
  // spell the folder differently.
  EXPECT_EQ(QFileInfo(named.captured(1)).canonicalFilePath(),
            QFileInfo(kDataDir + QStringLiteral("/help/command-line-arguments.html")).canonicalFilePath());
  const QString page = ReadText(named.captured(1));
  // The summary's switch lines: two blanks, the switch, its description.
  static const QRegularExpression kSwitch(QStringLiteral("(?m)^  ([A-Za-z]+)  +\\S"));
  // Counted so that a summary whose layout no longer matches the pattern fails below, instead of
  // passing with no switch checked.
  int switches = 0;
  for (const QRegularExpressionMatch& m : kSwitch.globalMatch(usage)) {
    ++switches;
    // The page must show the name as code. A summary line that starts with RegSvr, for example,
    // needs <code>RegSvr</code> on the page.
    EXPECT_TRUE(page.contains(QStringLiteral("<code>") + m.captured(1) + QStringLiteral("</code>")))
        << m.captured(1).toStdString();
  }
  EXPECT_GT(switches, 0) << usage.toStdString();
}

TEST_F(Installed, EveryHelpTopicTheCodeNamesIsAnInstalledPage) {
  const QSet<QString> topics = HelpTopicsInSources();
  // These two topics are required so that a pattern or folder list that finds nothing stops the
  // test, instead of leaving the loop below with nothing to check.
  ASSERT_TRUE(topics.contains(QStringLiteral("last_changes.html")));
  ASSERT_TRUE(topics.contains(QStringLiteral("command-line-arguments.html")));
  for (const QString& topic : topics) {
    const QString page = ReadText(kDataDir + QStringLiteral("/help/") + topic);
    // A missing page reads as empty text and so has no title, which lets one check cover both
    // absence and a file that is not a full page.
    EXPECT_TRUE(page.contains(QStringLiteral("<title>"))) << topic.toStdString();
  }
}

TEST_F(Installed, HelpPagesLinkOnlyToPagesAndAnchorsThatExist) {
  const QString help = kDataDir + QStringLiteral("/help");
  // Takes pictures and other sources as well as links, as long as the value stands in double
  // quotes.
  static const QRegularExpression kLink(QStringLiteral("(?:href|src)=\"([^\"]+)\""));
  const QStringList pages = QDir(help).entryList({QStringLiteral("*.html")}, QDir::Files);
  ASSERT_FALSE(pages.isEmpty());
  for (const QString& page : pages) {
    for (const QRegularExpressionMatch& m : kLink.globalMatch(ReadText(help + QLatin1Char('/') + page))) {
      const QString link = m.captured(1);
      // Links with a scheme lead out of the help folder and are not followed.
      if (link.contains(QLatin1String("://"))) continue;
      const qsizetype hash = link.indexOf(QLatin1Char('#'));
      // Splits the link at the hash. "a.html#b" gives the file a.html and the anchor b, "a.html"
      // has no anchor, and "#b" leaves the file empty, which means the page that holds the link.
      const QString file = hash < 0 ? link : link.left(hash);
      const QString target = file.isEmpty() ? page : file;
      const QString text = ReadText(help + QLatin1Char('/') + target);
      EXPECT_FALSE(text.isEmpty()) << page.toStdString() << " -> " << link.toStdString();
      if (hash >= 0) {
        // The anchor must be the full value of an id attribute. The closing quote keeps a longer
        // id with the same beginning from matching.
        EXPECT_TRUE(text.contains(QStringLiteral("id=\"") + link.mid(hash + 1) + QLatin1Char('"')))
            << page.toStdString() << " -> " << link.toStdString();
      }
    }
  }
}

}  // namespace
