/*
 * Fills a menu with one entry per drive root, whose action passes that root to the navigation
 * callback. Build reads all descriptions first, then replaces the actions. SFDriveImageIndex and
 * DriveIcon must agree on the image numbers, which are all that links a drive type to its icon.
 */
#include "app/navigator/drives/DrivesMenu.h"

#include "app/navigator/folders/NewNameCheck.h"
#include "app/shell/drives/DriveInfo.h"
#include "foundation/platform/VolumeInfo.h"
#include "foundation/rtl/Trace.h"

#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QStyle>

namespace {

// Image 2 has no case of its own and gets the network icon. The style's icon stands in where the
// theme has none.
QIcon DriveIcon(int AImage) {
  QStyle* style = QApplication::style();
  switch (AImage) {
    case 1:
      return QIcon::fromTheme(QStringLiteral("drive-harddisk"), style->standardIcon(QStyle::SP_DriveHDIcon));
    case 3:
      return QIcon::fromTheme(QStringLiteral("drive-removable-media"), style->standardIcon(QStyle::SP_DriveFDIcon));
    case 4:
      return QIcon::fromTheme(QStringLiteral("media-optical"), style->standardIcon(QStyle::SP_DriveCDIcon));
    default:
      return QIcon::fromTheme(QStringLiteral("folder-remote"), style->standardIcon(QStyle::SP_DriveNetIcon));
  }
}

struct TItem {
  QString Root;
  QString Caption;
  int Image;
};

}  // namespace

int SFDriveImageIndex(quint32 ADriveType) {
  // Every mount point sorts before "C", so the old floppy rule would take them all.
  switch (ADriveType) {
    case dtRemovable:
      return 3;
    case dtFixed:
    case dtRamDisk:
      return 1;
    case dtCDRom:
      return 4;
    default:
      return 2;
  }
}

QString SFDriveCaption(const QString& ARoot, const QString& AVolumeName, const QString& AFileSystem) {
  if (AFileSystem.isEmpty()) return ARoot;
  // The arguments go in together, so a "%1" inside a volume name stays text.
  return QStringLiteral("%1 [%2] %3").arg(ARoot, AVolumeName, AFileSystem);
}

TSFDrivesMenu::TSFDrivesMenu(TSFDriveInfo& ADrives, std::function<void(const QString&)> ANavigate, QObject* AParent)
    : QObject(AParent), FDrives(ADrives), FNavigate(std::move(ANavigate)), FMenu(new QMenu) {
  FMenu->setObjectName(QStringLiteral("DrivesMenu"));
}

// The menu was made without a parent, so it is freed here.
TSFDrivesMenu::~TSFDrivesMenu() { delete FMenu; }

bool TSFDrivesMenu::Build(bool AForce) {
  QStringList roots;
  FDrives.LoadLogicalDriveStrings(roots);
  // Unforced, an equal number of roots counts as no change; AForce rebuilds regardless.
  if (!AForce && FMenu->actions().size() == roots.size()) return false;
  TraceLine(QStringLiteral("TSFDrivesMenu.Build"));
  // Everything is read before the menu changes, so a failure leaves the old one.
  QList<TItem> items;
  for (const QString& root : roots) {
    QString volume;
    QString fileSystem;
    quint32 type = dtUnknown;
    FDrives.LoadDriveDescription(root, volume, fileSystem, type);
    items.append({root, SFDriveCaption(root, volume, fileSystem), SFDriveImageIndex(type)});
  }
  FMenu->clear();
  for (const TItem& item : items) {
    // A label is text: '&' is no mnemonic here.
    QAction* action = FMenu->addAction(DriveIcon(item.Image), QString(item.Caption).replace(u'&', QLatin1String("&&")));
    action->setData(item.Root);
    // Captured by value below, because the items are gone when the action fires.
    const QString root = SFWithTrailingSlash(item.Root);
    connect(action, &QAction::triggered, this, [this, root] {
      if (FNavigate) FNavigate(root);
    });
  }
  return true;
}
