// The cost of the file systems' busy paths, each at a few sizes so that growth shows:
//
//   vfs_cost_bench fill [count] [folder]
//                                  small files written the way a copy job writes them: with
//                                  POSIX calls into a plain folder, through the routed writer
//                                  into a plain and into an encrypted folder (default 5000),
//                                  below the folder given (default: the temp folder). Both
//                                  sides sync alike: first as a copy does (left to the
//                                  system's cache), then as a move does (each file synced)
//   vfs_cost_bench trash [count]   a home trash listed as a view does: the listing, then the
//                                  caption, flags and parent of every entry (default 5000)
//   vfs_cost_bench ram [count]     files created in one RAM folder (default 40000)
//
// Each case prints one line per size: the count, the seconds and the microseconds per item.
#include "copyengine/fsroute/StreamTargetWriter.h"
#include "foundation/rtl/PathCodec.h"
#include "vfs/core/FileSystemManager.h"
#include "vfs/filters/FilterManager.h"
#include "vfs/filters/blowfish/CryptoFilterStream.h"
#include "vfs/shellns/nodes/ShellNamespace.h"
#include "vfs/startup/FileSystemsStartup.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void Report(const char* what, int count, qint64 ns) {
  std::printf("%-28s %7d  %8.3f s  %8.1f us/item\n", what, count, ns / 1e9, count ? ns / 1e3 / count : 0.0);
  std::fflush(stdout);
}

void WriteText(const QString& path, const QByteArray& text) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    std::exit(2);
  }
}

// Writes count files of 100 bytes into the folder through the routed copy's writer.
qint64 FillRouted(const QString& folder, int count, bool durable) {
  const QByteArray data(100, 'x');
  QElapsedTimer clock;
  clock.start();
  for (int i = 0; i < count; ++i) {
    const std::unique_ptr<ISFTargetWriter> writer = SFMakeStreamTargetWriter();
    writer->Open(folder + QStringLiteral("/f%1.txt").arg(i), TargetFile::TOpenMode::CreateOrOpen);
    if (writer->Write(0, data.constData(), data.size()).Errno != 0) std::exit(2);
    writer->Commit(durable);
  }
  return clock.nsecsElapsed();
}

// The same files written with plain POSIX calls, synced when durable, as a local job's
// targets are (a copy leaves them to the cache, a move syncs each before its source goes).
qint64 FillPlain(const QString& folder, int count, bool durable) {
  const QByteArray data(100, 'x');
  QDir().mkpath(folder);
  QElapsedTimer clock;
  clock.start();
  for (int i = 0; i < count; ++i) {
    const int fd = ::open(PathCodec::Encode(folder + QStringLiteral("/f%1.txt").arg(i)).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, data.constData(), data.size()) != data.size() || (durable && ::fsync(fd) != 0))
      std::exit(2);
    ::close(fd);
  }
  return clock.nsecsElapsed();
}

void Fill(const QString& root, int count) {
  const QString secret = root + QStringLiteral("/Secret");
  QDir().mkpath(secret);
  WriteText(TInProcessVirtualFileSystemFilterManager::SettingsFileName(),
            "[Filters/List]\nSecret=\n[Filters/Paths/Secret]\nPath=" + PathCodec::Encode(secret) +
                "\nTypes=Crypt\n[Filters/Types/Crypt]\nType=TBlowfishCryptoFilterStream\nPassword=bench\n");
  FileSystemManager()->Personalize();
  for (const bool durable : {false, true}) {
    std::printf("%s\n", durable ? "each file synced (a move):" : "left to the cache (a copy):");
    for (const int n : {count / 4, count / 2, count}) {
      const QString tag = QString::number(n) + (durable ? QStringLiteral("s") : QString());
      const qint64 plain = FillPlain(root + QStringLiteral("/plain-") + tag, n, durable);
      const qint64 routed = FillRouted(root + QStringLiteral("/routed-") + tag, n, durable);
      const qint64 encrypted = FillRouted(secret + QStringLiteral("/enc-") + tag, n, durable);
      Report("plain folder (POSIX)", n, plain);
      Report("plain folder (routed)", n, routed);
      Report("encrypted folder (routed)", n, encrypted);
      std::printf("%-28s %7d  %8.2f x\n", "encrypted / plain", n, double(encrypted) / double(plain));
    }
  }
}

void Trash(const QString& root, int count) {
  const QString trash = root + QStringLiteral("/data/Trash");
  for (const int n : {count / 4, count / 2, count}) {
    QDir(trash).removeRecursively();
    QDir().mkpath(trash + QStringLiteral("/files"));
    QDir().mkpath(trash + QStringLiteral("/info"));
    for (int i = 0; i < n; ++i) {
      const QString name = QStringLiteral("t%1.txt").arg(i);
      WriteText(trash + QStringLiteral("/files/") + name, "x");
      WriteText(trash + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo"),
                "[Trash Info]\nPath=/home/u/" + name.toUtf8() + "\nDeletionDate=2026-12-14T21:07:30\n");
    }
    ShellNamespace()->Reload();
    QElapsedTimer clock;
    clock.start();
    const auto folder = Supports<ICommonContainerFSItem>(FileSystemManager()->GetItemByFullName("shell:trash"));
    TUTF8NamedInterfaceList list;
    folder->FillItemsByMask(QString(), QString(), false, list, nullptr, true);
    int seen = 0;
    for (int i = 0; i < list.GetCount(); ++i) {
      const auto item = std::dynamic_pointer_cast<ICommonFSItem>(list.GetInterface(i));
      if (!item) continue;
      item->GetShortCaption();
      item->GetFullName();
      if (const auto element = Supports<ICommonFSElement>(item)) element->GetFlags();
      if (const auto file = Supports<ICommonFileFSItem>(item)) file->GetSize();
      ++seen;
    }
    Report(seen == n ? "trash listed" : "trash listed (MISSING ENTRIES)", n, clock.nsecsElapsed());
  }
}

void Ram(int count) {
  const auto local = Supports<ICommonFolderFSItem>(FileSystemManager()->GetItemByFullName("ram://Local"));
  for (const int n : {count / 4, count / 2, count}) {
    const QString name = QStringLiteral("bench-%1").arg(n);
    local->CreateFolderByShortName(name);
    const auto folder = Supports<ICommonFolderFSItem>(local->GetItemByShortName(name));
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < n; ++i) folder->CreateFileStreamByShortName(QStringLiteral("f%1").arg(i));
    Report("RAM files created", n, clock.nsecsElapsed());
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QString what = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
  const int count = argc > 2 ? std::atoi(argv[2]) : (what == "trash" ? 5000 : what == "ram" ? 40000 : 5000);
  if ((what != "fill" && what != "trash" && what != "ram") || count <= 0) {
    std::fprintf(stderr, "usage: vfs_cost_bench fill|trash|ram [count]\n");
    return 2;
  }
  QTemporaryDir temp(argc > 3 ? QString::fromLocal8Bit(argv[3]) + QStringLiteral("/vfs-bench-XXXXXX")
                               : QDir::tempPath() + QStringLiteral("/vfs-bench-XXXXXX"));
  if (!temp.isValid()) {
    std::fprintf(stderr, "cannot make a folder to work in\n");
    return 2;
  }
  const QString root = temp.path();
  // Settings, trash and caches of this run stay in its own folder.
  ::setenv("XDG_CONFIG_HOME", PathCodec::Encode(root + "/config").constData(), 1);
  ::setenv("XDG_DATA_HOME", PathCodec::Encode(root + "/data").constData(), 1);
  ::setenv("XDG_CACHE_HOME", PathCodec::Encode(root + "/cache").constData(), 1);
  InitializeFileSystemManager();
  RegisterCryptoFilters();
  if (what == "fill") Fill(root, count);
  if (what == "trash") Trash(root, count);
  if (what == "ram") Ram(count);
  return 0;
}
