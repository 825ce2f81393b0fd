/*
 * Finds icons by name, first in the desktop's theme and then as SVG files in a folder whose name
 * is kept behind a mutex.
 */
#include "foundation/forms/Pictures.h"

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

namespace {
// Function-local statics are made on first use, so the folder can be set even while other globals
// are still being initialised.
QMutex& FolderLock() {
  static QMutex lock;
  return lock;
}
QString& Folder() {
  static QString folder;
  return folder;
}
}  // namespace

void SFSetPictureFolder(const QString& AFolder) {
  QMutexLocker locker(&FolderLock());
  Folder() = AFolder;
}

QString SFPictureFolder() {
  QMutexLocker locker(&FolderLock());
  return Folder();
}

QIcon SFPicture(const QString& AOwnName, const QString& AThemeName) {
  if (!AThemeName.isEmpty() && QIcon::hasThemeIcon(AThemeName)) return QIcon::fromTheme(AThemeName);
  const QString folder = SFPictureFolder();
  if (folder.isEmpty()) return {};
  const QString file = folder + QLatin1Char('/') + AOwnName + QStringLiteral(".svg");
  return QFileInfo(file).isFile() ? QIcon(file) : QIcon();
}
