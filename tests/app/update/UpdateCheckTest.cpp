// The update check: its rules, the feed, the installer download against a real HTTPS peer,
// and the window's states.
#include "app/update/CheckForUpdatesFM.h"
#include "app/update/UpdateInfo.h"
#include "app/update/UpdateTransfer.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/ScreenshotSupport.h"
#include "tests/fixtures/http/HttpTestPeer.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// A serial counts whole days with the time of day as a fraction, and noon is where rounding turns.
// 11:59 on 1 January 2024 is just under 45292.5 and gives 45292, while 12:01 is just over and
// gives 45293. A check made in the afternoon is therefore stored as the following day.
TEST(UpdateRules, DaySerialRoundsToTheNearestDay) {
  EXPECT_EQ(SFUpdateDaySerial(QDateTime(QDate(2024, 1, 1), QTime(11, 59))), 45292);
  EXPECT_EQ(SFUpdateDaySerial(QDateTime(QDate(2024, 1, 1), QTime(12, 1))), 45293);
}

TEST(UpdateRules, WhenToCheck) {
  // A stored day of 0 means that no check has been recorded yet. Unless the check is forced, that
  // first start only notes the date and does not go to the network. After that the gap must exceed
  // 14 days: 45300 - 45285 = 15 checks, 45300 - 45286 = 14 does not. Force skips the gap
  // altogether, even one day after the last check.
  struct Case {
    bool force;
    qint64 stored, today;
    TSFUpdateDecision decision;
  } cases[] = {
      {false, 0, 45300, TSFUpdateDecision::StoreDateOnly},
      {true, 0, 45300, TSFUpdateDecision::Check},
      {false, 45286, 45300, TSFUpdateDecision::Nothing},  // 14 days: not more than 14
      {false, 45285, 45300, TSFUpdateDecision::Check},
      {true, 45299, 45300, TSFUpdateDecision::Check},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SFDecideUpdateCheck(c.force, c.stored, c.today), c.decision) << c.stored << " " << c.force;
}

// SFStartUpdateDecision both decides and writes the ini, so the calls build on each other and
// their order matters.
TEST(UpdateRules, TheIniRemembersTheDayOfTheLastCheck) {
  // Gives the test settings of its own, so the first decision finds no stored day.
  TSFPrivateUser user;
  const QDateTime now(QDate(2024, 1, 1), QTime(9, 0));
  EXPECT_EQ(SFStartUpdateDecision(false, now), TSFUpdateDecision::StoreDateOnly);
  EXPECT_EQ(SFReadLastUpdateCheck(), 45292);
  // Nothing must also leave the stored day alone. Had this call written day 45306, the next one
  // would see a gap of 1 instead of 15 and would not check.
  EXPECT_EQ(SFStartUpdateDecision(false, now.addDays(14)), TSFUpdateDecision::Nothing);
  EXPECT_EQ(SFStartUpdateDecision(false, now.addDays(15)), TSFUpdateDecision::Check);
  // The decision to check stores the new day at once, before any download has been tried.
  EXPECT_EQ(SFReadLastUpdateCheck(), 45292 + 15);
}

TEST(UpdateRules, VersionsCompareByTheirThreeParts) {
  // Each row asks whether remote is strictly newer than current. Equal versions are not, nor is a
  // text without numbers. 3.999.0 shows that parts compare as numbers with room for three digits.
  struct Case {
    const char* current;
    const char* remote;
    bool newer;
  } cases[] = {
      {"3.13.0", "4.0.0", true},  {"3.13.0", "3.13.0", false}, {"3.13.0", "3.14", false},
      {"3.13.0", "3.13.1", true}, {"3.13.0", "0.0.0", false},  {"3.13.0", "x.y.z", false},
      {"3.13.0", "3.999.0", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SFIsNewerVersion(QString::fromLatin1(c.current), QString::fromLatin1(c.remote)), c.newer) << c.remote;
  // The first part weighs 1000000000, so 3 gives 3000000000. The 14 adds nothing, because a text
  // with only two parts keeps just its first one. That is why 3.14 does not count as newer than
  // 3.13.0 in the table above.
  EXPECT_EQ(SFUpdateVersionValue(QStringLiteral("3.14")), 3000000000LL);
}

TEST(UpdateRules, TheInstallerNameIsOnePlainFileName) {
  // The name comes from the file value of the query if there is one, otherwise from the last part
  // of the path. An equals sign inside the path does not count as a query, so a=b/c.deb gives
  // c.deb. Percent codes are decoded before the name is judged: %20 becomes a blank and is
  // accepted, while %2E%2E becomes two dots and is refused like the plain form. Separators, line
  // breaks and empty names are refused too.
  struct Case {
    const char* url;
    const char* name;  // null: refused
  } cases[] = {
      {"https://h/dl/Setup.deb", "Setup.deb"},
      {"https://h/get?id=3&file=Steadfile-4.0.deb", "Steadfile-4.0.deb"},
      {"https://h/a=b/c.deb", "c.deb"},
      {"https://h/get?file=my%20setup.deb", "my setup.deb"},
      {"https://h/get?file=..", nullptr},
      {"https://h/get?file=%2E%2E", nullptr},
      {"https://h/get?file=..%2F..%2F.bashrc", nullptr},
      {"https://h/get?file=", nullptr},
      {"https://h/dl/", nullptr},
      {"https://h/get?file=a%0Ab", nullptr},
  };
  for (const Case& c : cases) {
    // A refused name is reported by an exception, not by an empty result, so a caller cannot go on
    // with a missing name by accident.
    if (c.name)
      EXPECT_EQ(SFInstallerFileName(QString::fromLatin1(c.url)), QString::fromLatin1(c.name)) << c.url;
    else
      EXPECT_THROW(SFInstallerFileName(QString::fromLatin1(c.url)), Exception) << c.url;
  }
}

// The German channel comes first and carries the higher version, so a reader that ignored the
// language would give 9.0.0 instead of 4.0.0. The two placeholders take the installer's address
// and its SHA-256. The English item also holds an escaped ampersand, nested markup and a Critical
// flag, each of which a test below relies on.
const char kFeed[] =
    "<rss><channel><language>de-de</language><item><version>9.0.0</version><title>Deutsch</title></item></channel>"
    "<channel><language>en-gb</language><item><version>4.0.0</version><title>Steadfile 4 &amp; more</title>"
    "<description><b>Faster</b> rescue<img src=\"https://tracker.example/x.png\"/></description>"
    "<downloadURL>%1</downloadURL><sha256>%2</sha256><Critical>TRUE</Critical></item></channel></rss>";

TEST(UpdateInfo, ItemsComeFromTheChannelOfTheLanguage) {
  TSFUpdateInfo info;
  ASSERT_TRUE(info.Load(QString::fromLatin1(kFeed).arg(QStringLiteral("u"), QStringLiteral("h")).toUtf8()));
  // The last argument is the default for a missing item. Here it must not be used, since the
  // English channel has a version.
  EXPECT_EQ(info.ItemValue(QStringLiteral("en-gb"), QStringLiteral("version"), false, QStringLiteral("0.0.0")),
            QStringLiteral("4.0.0"));
  EXPECT_EQ(info.ItemValue(QStringLiteral("de-de"), QStringLiteral("title"), false, {}), QStringLiteral("Deutsch"));
  // Read as text, the item comes back with its entities resolved: &amp; in the feed is a plain
  // ampersand here.
  EXPECT_EQ(info.ItemValue(QStringLiteral("en-gb"), QStringLiteral("title"), false, {}),
            QStringLiteral("Steadfile 4 & more"));
  // With true as the third argument the item's inner markup is returned instead of its text, so
  // tags such as b and img survive for the window to show.
  const QString markup = info.ItemValue(QStringLiteral("en-gb"), QStringLiteral("description"), true, {});
  EXPECT_TRUE(markup.startsWith(QStringLiteral("<b>Faster</b> rescue<img src=\"https://tracker.example/x.png\"")))
      << markup.toStdString();
  // The start and the end are compared separately, so the test does not depend on what the XML
  // writer puts between the last attribute and the closing slash.
  EXPECT_TRUE(markup.endsWith(QStringLiteral("/>"))) << markup.toStdString();
  // No channel for the language: every item is missing and takes its default.
  EXPECT_EQ(info.ItemValue(QStringLiteral("fr-fr"), QStringLiteral("version"), false, QStringLiteral("0.0.0")),
            QStringLiteral("0.0.0"));
  // A language text cannot change the query.
  EXPECT_EQ(info.ItemValue(QStringLiteral("x' or '1'='1"), QStringLiteral("version"), false, QStringLiteral("none")),
            QStringLiteral("none"));
  // Elements left open make the whole load fail; the caller gets false, not a partly read feed.
  EXPECT_FALSE(info.Load("<rss><channel>"));
}

// Runs each test against its own HTTPS peer on the local machine, which serves the files of FRoot.
// Downloads go to FTarget or to the private user's home, so a folder can be searched for leftovers
// without meeting the served files.
class UpdatePeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keeps a proxy set in the environment from taking the requests meant for the local peer.
    qputenv("no_proxy", "127.0.0.1");
    // The peer's certificate is accepted only through this CA file. It has to be set before a
    // transfer starts, and TearDown removes it so that later tests do not inherit it.
    qputenv("STEADFILE_HTTP_CA_FILE", THttpTestPeer::CaFile().toLocal8Bit());
    // Must be filled before Sha or WriteFeed is called, since both work out the checksum from
    // these bytes.
    FInstaller = QByteArray(200000, 'i');
    WriteFile(QStringLiteral("setup.deb"), FInstaller);
    FPeer = std::make_unique<THttpTestPeer>(FRoot.path());
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without a
    // peer.
    ASSERT_TRUE(FPeer->Started());
  }
  void TearDown() override { qunsetenv("STEADFILE_HTTP_CA_FILE"); }
  void WriteFile(const QString& AName, const QByteArray& AData) {
    QFile f(FRoot.filePath(AName));
    // Inside a helper this assertion only leaves the helper. The test is marked as failed, but its
    // body goes on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(AData);
  }
  QString Sha() const { return QString::fromLatin1(QCryptographicHash::hash(FInstaller, QCryptographicHash::Sha256).toHex()); }
  // Can only be called once the peer runs, because the installer's address contains its port. A
  // null ASha means the true checksum of FInstaller; a test that wants a mismatch passes its own
  // text. The version is swapped in the finished text, and the German 9.0.0 stays as it is.
  void WriteFeed(const QString& AVersion = QStringLiteral("4.0.0"), const QString& ASha = QString()) {
    QString feed = QString::fromLatin1(kFeed).arg(FPeer->Url(QStringLiteral("/files/get?x=1&file=setup.deb")),
                                                  ASha.isNull() ? Sha() : ASha);
    feed.replace(QStringLiteral("4.0.0"), AVersion);
    WriteFile(QStringLiteral("feed.xml"), feed.toUtf8());
  }
  // Pumps the event loop of the test's thread so that the window's timers and signals can run. It
  // gives up after 20 seconds without saying so, therefore each caller has to check the awaited
  // state afterwards.
  static void WaitFor(const std::function<bool()>& ADone) {
    QElapsedTimer t;
    t.start();
    while (!ADone() && t.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  // Hidden and system entries are included so that a partial download under a dot name would be
  // noticed. A folder that was never created gives an empty list, which the failure tests accept
  // as well.
  QStringList FolderEntries(const QString& AFolder) const {
    return QDir(AFolder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
  }

  QTemporaryDir FRoot;
  QTemporaryDir FTarget;
  QByteArray FInstaller;
  // Declared after FRoot and therefore destroyed before it: the peer stops before the folder it
  // serves is removed.
  std::unique_ptr<THttpTestPeer> FPeer;
};

TEST_F(UpdatePeerTest, TheInstallerArrivesCheckedAndAnEarlierOneKeepsAnotherName) {
  // Neither level of this folder exists yet, and one name contains a blank, so the transfer has to
  // create the path itself.
  const QString folder = FTarget.filePath(QStringLiteral("Brackenfold updates/240101"));
  for (int round = 0; round < 2; ++round) {
    auto transfer = TSFUpdateTransfer::Create();
    // The checksum is passed in upper case although Sha gives lower case, so the comparison has to
    // ignore case.
    transfer->StartInstallerDownload(FPeer->Url(QStringLiteral("/files/get?file=setup.deb")), folder, Sha().toUpper());
    transfer->Wait();
    ASSERT_EQ(transfer->State(), TSFUpdateTransfer::TState::Succeeded) << transfer->Error().toStdString();
    EXPECT_TRUE(transfer->InstallerVerified());
    // The new file gets the plain name in both rounds. In the second round the earlier installer
    // has to make way for it.
    EXPECT_EQ(transfer->InstallerFile(), folder + QStringLiteral("/setup.deb"));
  }
  const QStringList entries = FolderEntries(folder);
  ASSERT_EQ(entries.size(), 2) << entries.join(QLatin1Char(',')).toStdString();
  // The list is sorted by name, and a dot sorts before digits and letters, so setup.deb comes
  // before the renamed file.
  EXPECT_EQ(entries[0], QStringLiteral("setup.deb"));
  // The earlier file keeps its suffix and gets 32 hexadecimal digits after its base name, so it
  // can still be recognised and does not clash with the next one.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^setup[0-9A-F]{32}\\.deb$")).match(entries[1]).hasMatch())
      << entries[1].toStdString();
  QFile f(folder + QStringLiteral("/setup.deb"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), FInstaller);
  // Other users of the machine may neither read nor change the installer.
  EXPECT_EQ(f.permissions() & (QFile::ReadOther | QFile::WriteOther), QFile::Permissions());
}

TEST_F(UpdatePeerTest, AFailedInstallerDownloadLeavesNothingBehind) {
  // A path is taken from the peer, a full address is used as it stands. A null checksum means none
  // is given, so those rows have to fail for their own reason and not because of a mismatch.
  struct Case {
    const char* path;
    QString sha;
  } cases[] = {
      {"/files/setup.deb", QStringLiteral("00") + QString(62, QLatin1Char('0'))},  // wrong hash
      {"/truncated", QString()},
      {"/status/500", QString()},
      {"/files/get?file=..", QString()},
      {"http://127.0.0.1:1/files/setup.deb", QString()},  // only https is taken
  };
  for (const Case& c : cases) {
    // Each row gets a folder of its own, named by the hash of its path, so leftovers of one case
    // are not blamed on another.
    const QString folder = FTarget.filePath(QString::number(qHash(QLatin1String(c.path))));
    auto transfer = TSFUpdateTransfer::Create();
    const QString url = QString::fromLatin1(c.path).startsWith(QLatin1String("http"))
                            ? QString::fromLatin1(c.path)
                            : FPeer->Url(QString::fromLatin1(c.path));
    transfer->StartInstallerDownload(url, folder, c.sha);
    transfer->Wait();
    EXPECT_EQ(transfer->State(), TSFUpdateTransfer::TState::Failed) << c.path;
    EXPECT_TRUE(FolderEntries(folder).isEmpty()) << c.path << ": " << FolderEntries(folder).join(',').toStdString();
  }
}

// An installer is never longer than the feed says: a server that streams without end,
// or sends more or less than announced, leaves nothing on the disk.
TEST_F(UpdatePeerTest, AnInstallerDownloadStopsAtTheSizeTheFeedNames) {
  // An endless answer is cut off at 1 MiB. For the other two the peer sends 5000 bytes: against
  // 4999 that is one too many, against 5001 one too few.
  struct Case {
    const char* path;
    qint64 size;
  } cases[] = {{"/endless", 1024 * 1024}, {"/sized/5000", 4999}, {"/sized/5000", 5001}};
  for (const Case& c : cases) {
    // Named by the size because the path occurs twice; 4999 and 5001 still give separate folders.
    const QString folder = FTarget.filePath(QStringLiteral("sized%1").arg(c.size));
    auto transfer = TSFUpdateTransfer::Create();
    // No checksum is given, so only the size can make these downloads fail.
    transfer->StartInstallerDownload(FPeer->Url(QString::fromLatin1(c.path)), folder, QString(), c.size);
    transfer->Wait();
    EXPECT_EQ(transfer->State(), TSFUpdateTransfer::TState::Failed) << c.path;
    // The message names the size the feed announced, for example 4999, so the user can see which
    // limit was missed.
    EXPECT_TRUE(transfer->Error().contains(QString::number(c.size))) << transfer->Error().toStdString();
    EXPECT_TRUE(FolderEntries(folder).isEmpty()) << c.path << ": " << FolderEntries(folder).join(',').toStdString();
  }
  // The size given exactly: the download is taken.
  const QString folder = FTarget.filePath(QStringLiteral("exact"));
  auto transfer = TSFUpdateTransfer::Create();
  transfer->StartInstallerDownload(FPeer->Url(QStringLiteral("/files/get?file=setup.deb")), folder, Sha(),
                                   FInstaller.size());
  transfer->Wait();
  EXPECT_EQ(transfer->State(), TSFUpdateTransfer::TState::Succeeded) << transfer->Error().toStdString();
  // Blanks around the number are ignored. Text that is no number and a missing item both give -1,
  // which cannot be mistaken for a real length.
  EXPECT_EQ(SFUpdateSizeValue(QStringLiteral(" 200000 ")), 200000);
  EXPECT_EQ(SFUpdateSizeValue(QStringLiteral("big")), -1);
  EXPECT_EQ(SFUpdateSizeValue(QString()), -1);
}

// A feed that never ends stops at the info's cap instead of filling memory.
TEST_F(UpdatePeerTest, AnEndlessFeedFailsAtItsCap) {
  auto transfer = TSFUpdateTransfer::Create();
  // No size is passed here, since nothing announces the length of the feed itself; the limit is
  // the transfer's own.
  transfer->StartInfoDownload(FPeer->Url(QStringLiteral("/endless")));
  transfer->Wait();
  EXPECT_EQ(transfer->State(), TSFUpdateTransfer::TState::Failed);
  EXPECT_TRUE(transfer->Error().contains(QStringLiteral("larger than"))) << transfer->Error().toStdString();
}

TEST_F(UpdatePeerTest, ManualCheckWithTheSameVersionSaysNoUpdatesAndStays) {
  WriteFeed(QStringLiteral("3.13.0"));
  // The window can delete itself when it closes. The QPointer then turns null, so the test can ask
  // whether it is still there.
  QPointer<TfmCheckForUpdates> window = new TfmCheckForUpdates(nullptr);
  window->SetURLToCheck(FPeer->Url(QStringLiteral("/files/feed.xml")));
  window->SetCurrentVersion(QStringLiteral("3.13.0"));
  window->SetManualCheck(true);
  window->show();
  window->DownloadUpdateInfo();
  WaitFor([&] { return window->labInfo->text() == QLatin1String("No updates available"); });
  EXPECT_EQ(window->labInfo->text(), QStringLiteral("No updates available"));
  // One more round of events gives a close that is already queued the chance to happen before the
  // window is looked for.
  QCoreApplication::processEvents();
  ASSERT_TRUE(window);
  // The countdown that would close the window must not run here, since the user asked for the
  // check and has to be able to read the answer.
  EXPECT_FALSE(window->TimerCountdownNoUpdates->isActive());
  delete window.data();
}

TEST_F(UpdatePeerTest, AnOversizedAnswerIsNotCalledNoConnection) {
  QPointer<TfmCheckForUpdates> window = new TfmCheckForUpdates(nullptr);
  window->SetURLToCheck(FPeer->Url(QStringLiteral("/endless")));
  window->SetCurrentVersion(QStringLiteral("3.13.0"));
  window->SetManualCheck(true);
  window->show();
  window->DownloadUpdateInfo();
  // The limit has a message of its own, because the site did answer and blaming the connection
  // would mislead the user.
  WaitFor([&] { return window->labInfo->text().startsWith(QLatin1String("The updates site sent more")); });
  EXPECT_TRUE(window->labInfo->text().startsWith(
      QStringLiteral("The updates site sent more than update information can hold; it was not read.\n")))
      << window->labInfo->text().toStdString();
  // The transfer's own error text is passed on below the window's message.
  EXPECT_TRUE(window->labInfo->text().contains(QLatin1String("larger than")));
  // The links that cannot be used yet are drawn as disabled text, not as links.
  EXPECT_FALSE(window->labDownloadUpdate->isEnabled());
  EXPECT_EQ(window->labDownloadUpdate->textFormat(), Qt::PlainText);
  SFSaveScreenshot(window.data(), QStringLiteral("update-too-large"));
  delete window.data();
}

// A manual check names what went wrong, the site's answer included; an automatic one
// closes without a word.
TEST_F(UpdatePeerTest, AFailedCheckSaysWhyOnlyToAManualCheck) {
  // The three rows fail at different stages: nothing can be reached at the address, the server
  // answers with an error status, and the address itself is refused because it is not https.
  struct Case {
    QString url;
    QString firstLine;
    QString detail;
  } cases[] = {
      {QStringLiteral("https://127.0.0.1:1/UpdateInfo/SteadfileUpdate.xml"),
       QStringLiteral("No connection to updates site. Please check later."), QStringLiteral("127.0.0.1")},
      {FPeer->Url(QStringLiteral("/status/404")),
       QStringLiteral("The updates site did not give the update information."),
       QStringLiteral("The server answered with HTTP status 404")},
      {FPeer->Url(QStringLiteral("/files/feed.xml"))
           .replace(QStringLiteral("https:"), QStringLiteral("http:")),
       QStringLiteral("Updates are fetched over https only: http://127.0.0.1:%1/files/feed.xml")
           .arg(FPeer->Port()),
       QString()},
  };
  for (const Case& c : cases)
    for (bool manual : {true, false}) {
      QPointer<TfmCheckForUpdates> window = new TfmCheckForUpdates(nullptr);
      window->SetURLToCheck(c.url);
      window->SetCurrentVersion(QStringLiteral("3.13.0"));
      window->SetManualCheck(manual);
      if (manual) window->show();
      window->DownloadUpdateInfo();
      // An automatic check may delete the window while events are processed, so both conditions
      // test the pointer before they use it. The first wait covers the transfer, the second the
      // window's reaction to its result.
      WaitFor([&] { return !window || window->Transfer()->Finished(); });
      WaitFor([&] { return !window || window->labInfo->text().startsWith(c.firstLine); });
      if (manual) {
        ASSERT_TRUE(window) << c.url.toStdString();
        // The first line is the message for the user, the second the technical detail. value gives
        // an empty text for a line that does not exist, so a message of one line needs no special
        // case.
        const QStringList lines = window->labInfo->text().split(QLatin1Char('\n'));
        EXPECT_EQ(lines.value(0), c.firstLine) << c.url.toStdString();
        EXPECT_TRUE(lines.value(1).contains(c.detail)) << window->labInfo->text().toStdString();
        delete window.data();
      } else {
        EXPECT_FALSE(window) << "an automatic check closes without a word: " << c.url.toStdString();
      }
    }
}

// Stands in for the desktop, so no browser, package installer or program exit is triggered by a
// test. Everything that would be opened or closed goes into one list with a prefix, which lets a
// test compare the order of the actions as well.
class TRecordingLauncher : public ISFUpdateLauncher {
 public:
  void OpenUrl(const QString& AUrl) override { Opened << QStringLiteral("url:") + AUrl; }
  void OpenLocal(const QString& APath) override { Opened << QStringLiteral("local:") + APath; }
  void ShowNotice(QWidget*, const QString& AText) override { Notices << AText; }
  void CloseProgram() override { Opened << QStringLiteral("close"); }
  void QuitProgram() override { Opened << QStringLiteral("quit"); }
  QStringList Opened;
  QStringList Notices;
};

TEST_F(UpdatePeerTest, ANewerVersionIsShownDownloadedCheckedAndOpened) {
  TSFPrivateUser user;  // the download folder lies in its home
  WriteFeed();
  // Shared with the window, so the test can still read the recorded actions after the window has
  // deleted itself.
  auto launcher = std::make_shared<TRecordingLauncher>();
  QPointer<TfmCheckForUpdates> window = new TfmCheckForUpdates(nullptr, launcher);
  window->SetURLToCheck(FPeer->Url(QStringLiteral("/files/feed.xml")));
  window->SetCurrentVersion(QStringLiteral("3.13.0"));
  window->SetSiteURL(QStringLiteral("https://site.example/"));
  window->DownloadUpdateInfo();
  WaitFor([&] { return window && window->WebBrowserInfo->isVisible(); });
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->isVisible()) << "an automatic check shows the window when an update is found";
  EXPECT_TRUE(window->labDownloadUpdate->isEnabled());
  EXPECT_EQ(window->size(), QSize(844, 380));
  const QString html = window->WebBrowserInfo->toHtml();
  // The title was decoded when the feed was read and has to be escaped again for the page;
  // otherwise its text could act as markup.
  EXPECT_TRUE(html.contains(QStringLiteral("Steadfile 4 &amp; more")));
  // The description is inserted as markup, so the bold tag disappears from the plain text and only
  // the words remain.
  EXPECT_TRUE(window->WebBrowserInfo->toPlainText().contains(QStringLiteral("Faster rescue")));
  EXPECT_TRUE(SFSaveScreenshot(window, QStringLiteral("update-window")));

  window->labVisitSiteClick();
  EXPECT_EQ(launcher->Opened.value(0), QStringLiteral("url:https://site.example/"));

  window->labDownloadUpdateClick();
  // The install link appears only after the download has finished and its checksum has matched.
  WaitFor([&] { return window && window->labInstallNow->isVisible(); });
  ASSERT_TRUE(window);
  EXPECT_FALSE(window->labDownloadUpdate->isVisible());
  const QString installer = window->InstallerFile();
  EXPECT_TRUE(installer.startsWith(user.Path("home")) && installer.endsWith(QStringLiteral("/setup.deb")))
      << installer.toStdString();
  // Drops the visit to the site recorded above, so that the whole list can be compared below.
  launcher->Opened.clear();
  window->InstallNow();
  EXPECT_EQ(launcher->Notices.size(), 1);  // Critical: remove the installed package first
  // The order counts: first the installer, then the folder that holds it, and the program is asked
  // to close last.
  EXPECT_EQ(launcher->Opened, (QStringList{QStringLiteral("local:") + installer,
                                           QStringLiteral("local:") + QFileInfo(installer).absolutePath(),
                                           QStringLiteral("close")}));
  WaitFor([&] { return !window; });
  EXPECT_FALSE(window);
}

TEST_F(UpdatePeerTest, AnInstallerWithTheWrongChecksumIsNeverOpened) {
  TSFPrivateUser user;
  // 64 characters is the full length of a SHA-256 in hexadecimal, so the download fails by
  // comparison and not because the checksum is too short.
  WriteFeed(QStringLiteral("4.0.0"), QString(64, QLatin1Char('a')));
  auto launcher = std::make_shared<TRecordingLauncher>();
  QPointer<TfmCheckForUpdates> window = new TfmCheckForUpdates(nullptr, launcher);
  window->SetURLToCheck(FPeer->Url(QStringLiteral("/files/feed.xml")));
  window->SetCurrentVersion(QStringLiteral("3.13.0"));
  window->SetManualCheck(true);
  window->DownloadUpdateInfo();
  // The link is enabled once the feed has been read and a newer version found; clicking earlier
  // would have no address to load.
  WaitFor([&] { return window && window->labDownloadUpdate->isEnabled(); });
  ASSERT_TRUE(window);
  window->labDownloadUpdateClick();
  WaitFor([&] { return window && window->labInfo->text().contains(QLatin1String("checksum")); });
  ASSERT_TRUE(window);
  EXPECT_FALSE(window->labInstallNow->isVisible());
  // A failed checksum opens nothing, not even the download folder.
  EXPECT_TRUE(launcher->Opened.isEmpty());
  delete window.data();
}

TEST_F(UpdatePeerTest, ClosingTheWindowDuringADownloadEndsItWithoutHarm) {
  // The window goes while its worker still reads a slow answer; the worker only ever
  // writes into the shared transfer, which the test keeps to look at.
  QPointer<TfmCheckForUpdates> window = new TfmCheckForUpdates(nullptr);
  window->SetURLToCheck(FPeer->Url(QStringLiteral("/slow")));
  window->SetManualCheck(true);
  window->show();
  window->DownloadUpdateInfo();
  // Holding the shared transfer keeps it alive after the window is gone, so its final state can be
  // read.
  std::shared_ptr<TSFUpdateTransfer> transfer = window->Transfer();
  // Waits until some progress is reported, so the window is closed in the middle of a running
  // download and not before it begins.
  WaitFor([&] { return !transfer->ProgressText().isEmpty(); });
  window->close();
  WaitFor([&] { return !window; });
  EXPECT_FALSE(window);
  // The window does not wait for its worker, so the test does so before it reads the state.
  // Closing counts as Cancelled, not as Failed.
  transfer->Wait();
  EXPECT_EQ(transfer->State(), TSFUpdateTransfer::TState::Cancelled);
}

}  // namespace
