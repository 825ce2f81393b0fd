#pragma once
// The drive menu of a browse pane: one item per drive root with its volume label and
// file system; choosing one shows the root in the pane. Roots change rarely and asking
// volumes is slow, so an unforced rebuild only compares the number of roots.

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QMenu;
class TSFDriveInfo;

// Which picture a drive gets: 1 fixed disk or RAM disk, 3 removable, 4 optical,
// 2 anything else.
int SFDriveImageIndex(quint32 ADriveType);
// "<root> [<volume name>] <file system>", or the root alone without a file system.
QString SFDriveCaption(const QString& ARoot, const QString& AVolumeName, const QString& AFileSystem);

class TSFDrivesMenu : public QObject {
  Q_OBJECT

 public:
  // ANavigate shows a folder (given with a trailing '/') in the pane.
  TSFDrivesMenu(TSFDriveInfo& ADrives, std::function<void(const QString&)> ANavigate, QObject* AParent);
  ~TSFDrivesMenu() override;

  // Unforced, the menu stays when it has as many items as there are roots; true when
  // it was refilled. A failure leaves the menu as it was and passes on.
  bool Build(bool AForce);
  QMenu* Menu() const { return FMenu; }

 private:
  TSFDriveInfo& FDrives;
  std::function<void(const QString&)> FNavigate;
  QMenu* FMenu;
};
