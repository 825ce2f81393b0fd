/*
 * Hands a folder to the desktop as a file URL; when no handler takes it, the failure goes to the
 * trace and the caller is told nothing.
 */
#include "copyengine/ui/QtShellOpener.h"

#include "copyengine/platform/DesktopFolderOpener.h"
#include "foundation/rtl/Trace.h"

#include <QDesktopServices>

QUrl TQtShellOpener::FolderUrl(const QString& AFolder) {
  return SFFolderUrl(AFolder);
}

void TQtShellOpener::Explore(const QString& AFolder) {
  if (!QDesktopServices::openUrl(FolderUrl(AFolder)))
    TraceLine(QStringLiteral("TQtShellOpener.Explore: no handler opened ") + AFolder);
}

std::shared_ptr<ISFShellOpener> SFCreateDesktopShellOpener() { return std::make_shared<TQtShellOpener>(); }
