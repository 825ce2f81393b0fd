#include "copyengine/platform/DesktopFolderOpener.h"

#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/Trace.h"
#include "foundation/system/ProcessTools.h"

#include <QtGlobal>

QUrl SFFolderUrl(const QString& AFolder) {
  const QByteArray path = PathCodec::Encode(AFolder);
  // Only absolute paths: anything else would read as a host name.
  if (!path.startsWith('/')) return QUrl();
  return QUrl::fromEncoded(QByteArrayLiteral("file://") + path.toPercentEncoding(QByteArrayLiteral("/")),
                           QUrl::StrictMode);
}

void TSFDesktopFolderOpener::Explore(const QString& AFolder) {
  TraceLine(QStringLiteral("TSFDesktopFolderOpener.Explore"));
  const QUrl url = SFFolderUrl(AFolder);
  if (url.isEmpty()) {
    TraceLine(QStringLiteral("TSFDesktopFolderOpener.Explore: not an absolute path: ") + AFolder);
    return;
  }
  // Without a desktop there is no file manager, and the handler would fall back to
  // a text browser on the caller's terminal.
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    TraceLine(QStringLiteral("TSFDesktopFolderOpener.Explore: no desktop session, not opened: ") + AFolder);
    return;
  }
  // The handle is dropped at once: the handler may keep running, and it is reaped when it ends.
  const TProcessStartResult started =
      StartProcess(QString(), {QStringLiteral("xdg-open"), QString::fromLatin1(url.toEncoded())}, QString(),
                   kNoStdHandle, kNoStdHandle, QString(), QString());
  if (!started.ProcessHandle)
    TraceLine(QStringLiteral("TSFDesktopFolderOpener.Explore: xdg-open could not be started: ") +
              LastProcessStartError());
}

std::shared_ptr<ISFShellOpener> SFCreateDesktopFolderOpener() {
  return std::make_shared<TSFDesktopFolderOpener>();
}
