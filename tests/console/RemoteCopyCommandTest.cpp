// steadfile-cmd Cmd=DoCopy with remote folders, run as a script would: an FTP folder
// with a stored login is copied without anybody answering anything, and an
// online-storage folder that needs the online-services login nobody gave ends the job
// with a failure instead of waiting for a dialog no one sees.
#include "app/instance/SingleInstance.h"
#include "tests/app/AppTestSupport.h"
#include "tests/fixtures/ftp/FtpTestPeer.h"
#include "tests/fixtures/quillmere/QuillmereTestPeer.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <chrono>
#include <thread>

namespace {

const QString kHelper = QStringLiteral(SF_PROGRAM_DIR "/steadfile-cmd");

void Write(const QString& APath, const QByteArray& AData) {
  QDir().mkpath(QFileInfo(APath).path());
  QFile file(APath);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(AData);
}

QByteArray Read(const QString& APath) {
  QFile file(APath);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The endpoints file of one remote file system, where the program reads it.
QString EndpointsFile(const TSFPrivateUser& AUser, const char* AName) {
  return AUser.Path("config") + QStringLiteral("/Brindlewax/Quillmere/RemoteFileSystem/") +
         QLatin1String(AName) + QStringLiteral(".ini");
}

// Runs the helper to its end (at most two minutes) with the job's keys.
int RunHelper(const TSFPrivateUser& AUser, const QStringList& AKeys, QString& AOutput) {
  QProcess helper;
  helper.setProcessEnvironment(AUser.Environment());
  helper.setProcessChannelMode(QProcess::MergedChannels);
  QStringList args{QStringLiteral("Cmd=DoCopy")};
  args << AKeys << QStringLiteral("Silent=True") << QStringLiteral("/Silent");
  helper.start(kHelper, args);
  const bool ended = helper.waitForFinished(120000);
  AOutput = QString::fromLocal8Bit(helper.readAll());
  if (!ended) {
    helper.kill();
    helper.waitForFinished(5000);
    return -1;
  }
  return helper.exitCode();
}

void WaitForTheProgramToEnd() {
  QElapsedTimer timer;
  timer.start();
  while (SFInstanceRunning() && timer.elapsed() < 20000)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace

TEST(RemoteCopyCommand, AnFtpFolderWithAStoredLoginIsCopiedUnattended) {
  TSFPrivateUser user;
  TFtpTestPeer peer;
  ASSERT_TRUE(peer.Started());
  Write(peer.Root() + QStringLiteral("/dir/a.txt"), "alpha");
  Write(peer.Root() + QStringLiteral("/dir/sub/b.bin"), QByteArray(200000, 'b'));
  Write(
      EndpointsFile(user, "FTPFolders"),
      QStringLiteral("[EndPoints]\nA=A\n[EndPoint/A]\nHost=127.0.0.1\nPort=%1\nUsername=user\nPassword=pass\n"
                     "ConnectTimeout=5000\n")
          .arg(peer.Port())
          .toUtf8());
  const QString target = user.Path("home") + QStringLiteral("/out");
  QString output;
  const int code = RunHelper(user,
                             {QStringLiteral("Source=ftp://127.0.0.1:%1/dir").arg(peer.Port()),
                              QStringLiteral("Target=") + target, QStringLiteral("ReplaceAction=1")},
                             output);
  EXPECT_EQ(code, 0) << output.toStdString();
  EXPECT_EQ(Read(target + QStringLiteral("/dir/a.txt")), QByteArray("alpha"));
  EXPECT_EQ(Read(target + QStringLiteral("/dir/sub/b.bin")), QByteArray(200000, 'b'));
  WaitForTheProgramToEnd();
}

TEST(RemoteCopyCommand, AnOnlineStorageFolderWithoutALoginEndsWithAFailureNotAWait) {
  TSFPrivateUser user;
  TQuillmereTestPeer::TOptions options;
  options.User = QStringLiteral("ann");
  options.Password = QStringLiteral("secret");
  TQuillmereTestPeer peer(options);
  ASSERT_TRUE(peer.Started());
  Write(peer.StorePath(QStringLiteral("h/a.txt")), "alpha");
  Write(EndpointsFile(user, "Quillmere"),
        QStringLiteral(
            "[EndPoints]\nQ=Q\n[EndPoint/Q]\nHost=127.0.0.1\nPort=%1\nContextBasedAuthentication=True\n"
            "ConnectTimeout=5000\n")
            .arg(peer.Port())
            .toUtf8());
  const QString target = user.Path("home") + QStringLiteral("/out");
  QElapsedTimer timer;
  timer.start();
  QString output;
  const int code = RunHelper(user,
                             {QStringLiteral("Source=quillmere://127.0.0.1:%1/h").arg(peer.Port()),
                              QStringLiteral("Target=") + target, QStringLiteral("ReplaceAction=1")},
                             output);
  // The job ended, and its totals tell the script that the folder was not copied.
  EXPECT_EQ(code, 1) << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("not copied 1"))) << output.toStdString();
  EXPECT_LT(timer.elapsed(), 60000);
  EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("/h/a.txt")));
  EXPECT_EQ(Read(peer.StorePath(QStringLiteral("h/a.txt"))), QByteArray("alpha"));
  WaitForTheProgramToEnd();
}
