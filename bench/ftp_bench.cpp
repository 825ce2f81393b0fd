// Copies a file or a folder tree from an FTP endpoint to a local folder through the
// file-system manager, as the program reaches remote files, and prints the seconds.
//   ftp_bench <port> <remote path> <local folder>   (user "user", password "pass", 127.0.0.1)
//   ftp_bench --job <port> <remote path> <local folder> [user [password]]
//     the same through a copy job (Source=ftp://..., Target=<local folder>), which looks
//     every file up by its path as a job does; prints seconds, files copied, bytes
//   ftp_bench --job-up <port> <local folder> <remote folder> [user [password]]
//     a copy job the other way: the local folder into the remote one
#include "copyengine/console/ConsoleJobRunner.h"
#include "copyengine/settings/SFBehaviour.h"
#include "remotefs/ftp/fs/FtpFileSystem.h"
#include "vfs/core/FileSystemManager.h"
#include "vfs/startup/FileSystemsStartup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>

namespace {

qint64 gBytes = 0;
int gFiles = 0;

void CopyFile(const ICommonFileFSItemPtr& file, const ICommonFolderFSItemPtr& target, const QString& name) {
  const IStreamPtr in = file->GetStream(false);
  const IStreamPtr out = target->CreateFileStreamByShortName(name);
  if (!in || !out) throw Exception(QStringLiteral("Cannot open %1").arg(name));
  QByteArray buffer(1 << 20, '\0');
  for (;;) {
    quint32 got = 0;
    OleCheck(in->Read(buffer.data(), static_cast<quint32>(buffer.size()), &got));
    if (got) OleCheck(out->Write(buffer.constData(), got, nullptr));
    gBytes += got;
    if (got < static_cast<quint32>(buffer.size())) break;
  }
  // Committed as a copy job commits a copied file: handed to the system, not waited for
  // on the disk (only a move waits). A forced flush here would time the disk, which the
  // tools this bench runs next to never wait for.
  OleCheck(out->Commit(STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE));
  ++gFiles;
}

void CopyTree(const ICommonContainerFSItemPtr& source, const ICommonFolderFSItemPtr& target) {
  TUTF8NamedInterfaceList children;
  source->FillItemsByMask(QString(), QString(), false, children, nullptr, true);
  for (int i = 0; i < children.GetCount(); ++i) {
    const QString name = children.GetItem(i);
    const auto item = std::dynamic_pointer_cast<ICommonFSItem>(children.GetInterface(i));
    if (const auto folder = Supports<ICommonContainerFSItem>(item)) {
      target->CreateFolderByShortName(name);
      CopyTree(folder, Supports<ICommonFolderFSItem>(target->GetItemByShortName(name)));
    } else if (const auto file = Supports<ICommonFileFSItem>(item)) {
      CopyFile(file, target, name);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const bool up = argc > 1 && QByteArray(argv[1]) == "--job-up";
  const bool job = up || (argc > 1 && QByteArray(argv[1]) == "--job");
  if (job) {
    --argc;
    ++argv;
  }
  if (argc < 4 || argc > (job ? 6 : 4)) {
    std::fprintf(stderr,
                 "usage: ftp_bench <port> <remote path> <local folder>\n"
                 "       ftp_bench --job <port> <remote path> <local folder> [user [password]]\n"
                 "       ftp_bench --job-up <port> <local folder> <remote folder> [user [password]]\n");
    return 2;
  }
  const QString user = argc > 4 ? QString::fromLocal8Bit(argv[4]) : QStringLiteral("user");
  const QString password = argc > 5 ? QString::fromLocal8Bit(argv[5]) : QStringLiteral("pass");
  try {
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    qputenv("XDG_DATA_HOME", config.path().toUtf8());
    TInprocessFileSystemManager::UpdateSettingsPath();
    InitializeFileSystemManager();
    const auto root = TFTPFSFileSystem::Create();
    FileSystemManager()->RegisterFileSystem(root);
    const QString file = root->GetOptionsFileName();
    QDir().mkpath(QFileInfo(file).path());
    QFile settings(file);
    settings.open(QIODevice::WriteOnly);
    settings.write(
        QStringLiteral("[EndPoints]\nA=A\n[EndPoint/A]\nHost=127.0.0.1\nPort=%1\nUsername=%2\nPassword=%3\n")
            .arg(QString::fromLocal8Bit(argv[1]), user, password)
            .toUtf8());
    settings.close();
    root->Personalize();

    if (job) {
      TStringList params;
      const QString remote = QStringLiteral("ftp://127.0.0.1:%1%2")
                                 .arg(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[up ? 3 : 2]));
      const QString local = QString::fromLocal8Bit(argv[up ? 2 : 3]);
      params.Add(QStringLiteral("Source=") + (up ? local : remote));
      params.Add(QStringLiteral("Target=") + (up ? remote : local));
      params.Add(QStringLiteral("ReplaceAction=1"));
      params.Add(QStringLiteral("Silent=1"));
      TSFBehaviour::SetNetworkFailureWaitSeconds(1);
      const auto start = std::chrono::steady_clock::now();
      const TSFCancelSignals cancelSignals;
      const TSFConsoleJobSummary summary = SFRunConsoleJob(params, TSFCopyJobOptions(), &cancelSignals);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      for (const QString& problem : summary.Problems)
        std::fprintf(stderr, "ftp_bench: %s\n", qPrintable(problem));
      std::printf("%.3f %d %lld\n", seconds, summary.Full, static_cast<long long>(summary.Bytes));
      root->Dispose();
      return summary.ExitCode();
    }

    const auto start = std::chrono::steady_clock::now();
    const QString remote = QStringLiteral("ftp://127.0.0.1:%1%2").arg(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    const ICommonFSItemPtr item = FileSystemManager()->GetItemByFullName(remote);
    const auto target = Supports<ICommonFolderFSItem>(FileSystemManager()->GetItemByFullName(QString::fromLocal8Bit(argv[3])));
    if (!item || !target) throw Exception(QStringLiteral("Source or target not found"));
    if (const auto file = Supports<ICommonFileFSItem>(item))
      CopyFile(file, target, item->GetShortName());
    else
      CopyTree(Supports<ICommonContainerFSItem>(item), target);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f %d %lld\n", seconds, gFiles, static_cast<long long>(gBytes));
    root->Dispose();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ftp_bench: %s\n", e.what());
    return 1;
  }
}
