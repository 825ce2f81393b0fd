// sfcopy reaches the remote folders the program does, through the same settings file:
// a job from the FTP peer, its URL's scheme in any letter case.
#include "tests/fixtures/ftp/FtpTestPeer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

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

}  // namespace

TEST(FtpSfcopy, AJobFromAnFtpFolderSetUpInTheProgram) {
  const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/../bench/sfcopy");
  if (!QFileInfo(program).isExecutable()) GTEST_SKIP() << "sfcopy is not built";
  TFtpTestPeer peer;
  ASSERT_TRUE(peer.Started());
  Write(peer.Root() + QStringLiteral("/dir/a.txt"), "alpha");
  Write(peer.Root() + QStringLiteral("/dir/sub/b.bin"), QByteArray(150000, 'b'));
  QTemporaryDir home;
  const QString config = home.filePath(QStringLiteral("config"));
  Write(config + QStringLiteral("/Brindlewax/Quillmere/RemoteFileSystem/FTPFolders.ini"),
        QStringLiteral(
            "[EndPoints]\nA=A\n[EndPoint/A]\nHost=127.0.0.1\nPort=%1\nUsername=user\nPassword=pass\n")
            .arg(peer.Port())
            .toUtf8());
  QDir().mkpath(home.filePath(QStringLiteral("run")));
  QFile::setPermissions(home.filePath(QStringLiteral("run")),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), home.path());
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
  env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
  env.insert(QStringLiteral("STEADFILE_COMMON_APPDATA"), home.filePath(QStringLiteral("common")));
  QProcess p;
  p.setProcessEnvironment(env);
  p.setStandardInputFile(QProcess::nullDevice());
  p.setProcessChannelMode(QProcess::MergedChannels);
  const QString target = home.filePath(QStringLiteral("out"));
  p.start(program, {QStringLiteral("job"), QStringLiteral("Source=FTP://127.0.0.1:%1/dir").arg(peer.Port()),
                    QStringLiteral("Target=") + target, QStringLiteral("ReplaceAction=1")});
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
  EXPECT_EQ(Read(target + QStringLiteral("/dir/a.txt")), QByteArray("alpha"));
  EXPECT_EQ(Read(target + QStringLiteral("/dir/sub/b.bin")), QByteArray(150000, 'b'));
}
