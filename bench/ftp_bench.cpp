// Copies a file or a folder tree from an FTP endpoint to a local folder through the
// file-system manager, as the program reaches remote files, and prints the seconds.
//   ftp_bench <port> <remote path> <local folder>   (user "user", password "pass", 127.0.0.1)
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
  OleCheck(out->Commit(STGC_DEFAULT));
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
  if (argc != 4) {
    std::fprintf(stderr, "usage: ftp_bench <port> <remote path> <local folder>\n");
    return 2;
  }
  try {
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    TInprocessFileSystemManager::UpdateSettingsPath();
    InitializeFileSystemManager();
    const auto root = TFTPFSFileSystem::Create();
    FileSystemManager()->RegisterFileSystem(root);
    const QString file = root->GetOptionsFileName();
    QDir().mkpath(QFileInfo(file).path());
    QFile settings(file);
    settings.open(QIODevice::WriteOnly);
    settings.write(QStringLiteral("[EndPoints]\nA=A\n[EndPoint/A]\nHost=127.0.0.1\nPort=%1\nUsername=user\nPassword=pass\n")
                       .arg(QString::fromLocal8Bit(argv[1]))
                       .toUtf8());
    settings.close();
    root->Personalize();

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
