// sfcopy reaches the remote folders the program does, through the same settings file:
// a job from the FTP peer, its URL's scheme in any letter case, and a move through a link on vsftpd,
// whole or interrupted.
#include "tests/fixtures/ftp/FtpTestPeer.h"
#include "tests/fixtures/ftp/VsftpdTestPeer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <functional>
#include <memory>

#include <unistd.h>

namespace {

void Write(const QString& APath, const QByteArray& AData) {
  QDir().mkpath(QFileInfo(APath).path());
  QFile f(APath);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(AData);
}

QByteArray Read(const QString& APath) {
  QFile f(APath);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QString Sfcopy() { return QCoreApplication::applicationDirPath() + QStringLiteral("/../bench/sfcopy"); }

// Runs a job of sfcopy into <home>/out, with a home of its own in which one FTP folder is set up.
struct TSfcopyRun {
  QTemporaryDir Home;
  QProcess Process;
  // AInTheWay: files laid in <home>/out before the job starts.
  TSfcopyRun(int APort, const QString& AUser, const QString& APassword, const QStringList& AArgs,
             const QStringList& AInTheWay = {}) {
    for (const QString& rel : AInTheWay) Write(Out(rel), "in the way");
    const QString config = Home.filePath(QStringLiteral("config"));
    Write(config + QStringLiteral("/Brindlewax/Quillmere/RemoteFileSystem/FTPFolders.ini"),
          QStringLiteral("[EndPoints]\nA=A\n[EndPoint/A]\nHost=127.0.0.1\nPort=%1\nUsername=%2\nPassword=%3\n")
              .arg(APort)
              .arg(AUser, APassword)
              .toUtf8());
    QDir().mkpath(Home.filePath(QStringLiteral("run")));
    QFile::setPermissions(Home.filePath(QStringLiteral("run")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), Home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    env.insert(QStringLiteral("XDG_DATA_HOME"), Home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Home.filePath(QStringLiteral("run")));
    env.insert(QStringLiteral("STEADFILE_COMMON_APPDATA"), Home.filePath(QStringLiteral("common")));
    Process.setProcessEnvironment(env);
    Process.setStandardInputFile(QProcess::nullDevice());
    Process.setProcessChannelMode(QProcess::MergedChannels);
    Process.start(Sfcopy(), QStringList{QStringLiteral("job"), QStringLiteral("Target=") + Out(QString())} + AArgs);
  }
  QString Out(const QString& ARel) const { return Home.filePath(QStringLiteral("out/") + ARel); }
};

// Lays realdir/a.txt and the link links/dirlink -> ../realdir on the peer (ALay adds
// more, given the peer's folder), shares them and starts sfcopy moving links/ out.
std::unique_ptr<TSfcopyRun> StartLinkMove(TVsftpdTestPeer& APeer,
                                          const std::function<void(const QString&)>& ALay = nullptr,
                                          const QStringList& AInTheWay = {}) {
  const QString local = APeer.LocalFolder();
  Write(local + QStringLiteral("/realdir/a.txt"), "alpha");
  QDir().mkpath(local + QStringLiteral("/links"));
  if (ALay) ALay(local);
  EXPECT_EQ(::symlink("../realdir", QFile::encodeName(local + QStringLiteral("/links/dirlink")).constData()), 0);
  APeer.Share();
  return std::make_unique<TSfcopyRun>(
      APeer.Port(), QStringLiteral("anonymous"), QStringLiteral("x"),
      QStringList{QStringLiteral("Source=ftp://127.0.0.1:%1%2/links").arg(APeer.Port()).arg(TVsftpdTestPeer::Folder()),
                  QStringLiteral("MoveContents=1"), QStringLiteral("ReplaceAction=1")},
      AInTheWay);
}

}  // namespace

TEST(FtpSfcopy, AJobFromAnFtpFolderSetUpInTheProgram) {
  if (!QFileInfo(Sfcopy()).isExecutable()) GTEST_SKIP() << "sfcopy is not built";
  TFtpTestPeer peer;
  ASSERT_TRUE(peer.Started());
  Write(peer.Root() + QStringLiteral("/dir/a.txt"), "alpha");
  Write(peer.Root() + QStringLiteral("/dir/sub/b.bin"), QByteArray(150000, 'b'));
  TSfcopyRun run(peer.Port(), QStringLiteral("user"), QStringLiteral("pass"),
                 {QStringLiteral("Source=FTP://127.0.0.1:%1/dir").arg(peer.Port()), QStringLiteral("ReplaceAction=1")});
  ASSERT_TRUE(run.Process.waitForFinished(60000));
  EXPECT_EQ(run.Process.exitCode(), 0) << run.Process.readAll().toStdString();
  EXPECT_EQ(Read(run.Out(QStringLiteral("dir/a.txt"))), QByteArray("alpha"));
  EXPECT_EQ(Read(run.Out(QStringLiteral("dir/sub/b.bin"))), QByteArray(150000, 'b'));
}

// A move out of an FTP folder through a link to a folder: the files come, the link goes,
// and what it leads to stays on the server.
TEST(FtpSfcopy, AMoveThroughALinkOnTheServerKeepsWhatTheLinkLeadsTo) {
  if (!QFileInfo(Sfcopy()).isExecutable()) GTEST_SKIP() << "sfcopy is not built";
  if (const QString why = TVsftpdTestPeer::Unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
  TVsftpdTestPeer peer;
  ASSERT_TRUE(peer.Started()) << peer.StartError().toStdString();
  const auto run = StartLinkMove(peer);
  ASSERT_TRUE(run->Process.waitForFinished(60000));
  EXPECT_EQ(run->Process.exitCode(), 0) << run->Process.readAll().toStdString();
  EXPECT_EQ(Read(run->Out(QStringLiteral("links/dirlink/a.txt"))), QByteArray("alpha"));
  EXPECT_EQ(Read(peer.LocalFolder() + QStringLiteral("/realdir/a.txt")), QByteArray("alpha"));
  EXPECT_FALSE(QFileInfo(peer.LocalFolder() + QStringLiteral("/links")).exists());
}

// A move keeps the link when a folder behind it did not come: its target could not be made.
TEST(FtpSfcopy, AMoveKeepsALinkWhenAFolderBehindItWasNotMade) {
  if (!QFileInfo(Sfcopy()).isExecutable()) GTEST_SKIP() << "sfcopy is not built";
  if (const QString why = TVsftpdTestPeer::Unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
  TVsftpdTestPeer peer;
  ASSERT_TRUE(peer.Started()) << peer.StartError().toStdString();
  const auto run = StartLinkMove(
      peer, [](const QString& ALocal) { QDir().mkpath(ALocal + QStringLiteral("/realdir/empty")); },
      {QStringLiteral("links/dirlink/empty")});
  ASSERT_TRUE(run->Process.waitForFinished(60000));
  const QByteArray output = run->Process.readAll();
  EXPECT_NE(run->Process.exitCode(), 0) << output.toStdString();
  EXPECT_EQ(Read(run->Out(QStringLiteral("links/dirlink/a.txt"))), QByteArray("alpha"));
  EXPECT_TRUE(QFileInfo(peer.LocalFolder() + QStringLiteral("/links/dirlink")).isSymLink()) << output.toStdString();
  EXPECT_TRUE(QFileInfo(peer.LocalFolder() + QStringLiteral("/realdir/empty")).isDir());
}

// A move ended by Ctrl+C before it reached the files behind a link keeps the link.
TEST(FtpSfcopy, AnInterruptedMoveKeepsALinkWhoseFilesItDidNotReach) {
  if (!QFileInfo(Sfcopy()).isExecutable()) GTEST_SKIP() << "sfcopy is not built";
  if (const QString why = TVsftpdTestPeer::Unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
  TVsftpdTestPeer peer;
  ASSERT_TRUE(peer.Started()) << peer.StartError().toStdString();
  const auto run = StartLinkMove(peer, [](const QString& ALocal) {
    Write(ALocal + QStringLiteral("/links/big.bin"), QByteArray(64 * 1024 * 1024, 'b'));
  });
  // Interrupted once the big file, listed before what the link leads to, is under way.
  QElapsedTimer waited;
  waited.start();
  while (!QFileInfo::exists(run->Out(QStringLiteral("links/big.bin"))) && waited.elapsed() < 60000 &&
         run->Process.state() == QProcess::Running)
    QThread::msleep(2);
  ASSERT_EQ(::kill(pid_t(run->Process.processId()), SIGINT), 0);
  ASSERT_TRUE(run->Process.waitForFinished(60000));
  const QByteArray output = run->Process.readAll();
  EXPECT_NE(run->Process.exitCode(), 0) << output.toStdString();
  ASSERT_NE(Read(run->Out(QStringLiteral("links/dirlink/a.txt"))), QByteArray("alpha")) << "interrupted too late";
  EXPECT_TRUE(QFileInfo(peer.LocalFolder() + QStringLiteral("/links/dirlink")).isSymLink()) << output.toStdString();
  EXPECT_EQ(Read(peer.LocalFolder() + QStringLiteral("/realdir/a.txt")), QByteArray("alpha"));
}
