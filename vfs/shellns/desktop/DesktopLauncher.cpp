#include "vfs/shellns/desktop/DesktopLauncher.h"

#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QUrl>

namespace {
constexpr char kTrashUrl[] = "trash:///";

// A file URL of the exact bytes of the path: every byte that is not plainly safe
// is percent-encoded, so names that are not UTF-8 reach the handler unchanged.
QString FileUrl(const QString& path) {
  return QStringLiteral("file://") + QString::fromLatin1(PathCodec::Encode(path).toPercentEncoding("/"));
}

void CheckLocal(const QString& path) {
  if (!path.startsWith(u'/')) throw Exception(QStringLiteral("Not a local path: \"%1\"").arg(path));
}
}  // namespace

TDesktopLauncher::TDesktopLauncher(const QString& opener, bool useFileManagerBus)
    : FOpener(opener), FUseFileManagerBus(useFileManagerBus) {}

void TDesktopLauncher::Start(const QString& url, const QString& workDir) {
  // startDetached runs the program with the argument list itself: no shell sees the URL.
  if (!QProcess::startDetached(FOpener, {url}, workDir))
    throw Exception(QStringLiteral("Cannot start \"%1\" for %2").arg(FOpener, url));
}

void TDesktopLauncher::open(const QString& path, const QString& workDir) {
  CheckLocal(path);
  Start(FileUrl(path), workDir.startsWith(u'/') ? workDir : QString());
}

void TDesktopLauncher::explore(const QString& folder) {
  const bool trash = folder == QLatin1String(kTrashUrl);
  if (!trash) CheckLocal(folder);
  const QString url = trash ? QString::fromLatin1(kTrashUrl) : FileUrl(folder);
  if (FUseFileManagerBus) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
      QDBusMessage call = QDBusMessage::createMethodCall(
          QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
          QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowFolders"));
      call << QStringList{url} << QString();
      const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
      if (reply.type() == QDBusMessage::ReplyMessage) return;
    }
  }
  Start(url, QString());
}
