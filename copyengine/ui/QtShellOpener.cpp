#include "copyengine/ui/QtShellOpener.h"

#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/Trace.h"

#include <QDesktopServices>

QUrl TQtShellOpener::FolderUrl(const QString& AFolder) {
  const QByteArray path = PathCodec::Encode(AFolder);
  // Only absolute paths: anything else would read as a host name.
  if (!path.startsWith('/')) return QUrl();
  return QUrl::fromEncoded(QByteArrayLiteral("file://") + path.toPercentEncoding(QByteArrayLiteral("/")),
                           QUrl::StrictMode);
}

void TQtShellOpener::Explore(const QString& AFolder) {
  if (!QDesktopServices::openUrl(FolderUrl(AFolder)))
    TraceLine(QStringLiteral("TQtShellOpener.Explore: no handler opened ") + AFolder);
}

std::shared_ptr<ISFShellOpener> SFCreateDesktopShellOpener() { return std::make_shared<TQtShellOpener>(); }
