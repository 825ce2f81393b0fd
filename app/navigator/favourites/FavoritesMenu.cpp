/*
 * Turns the scanned tree of favourites into nested Qt menus and carries out the commands at the
 * end of each level. Build makes sure the root folder exists, lets the model rescan, and refills
 * the menu only when the model took over a new tree. Fill walks that tree recursively and gives
 * each action its own copy of the path, so no action refers to the tree after a later rebuild has
 * replaced it. Navigation and the news of an added favourite go out through the host, while the
 * two dialogs create the link or folder themselves.
 */
#include "app/navigator/favourites/FavoritesMenu.h"

#include "app/navigator/folders/AddFavoriteItemFM.h"
#include "app/navigator/folders/CreateNewFolderFM.h"
#include "app/navigator/folders/NewNameCheck.h"
#include "app/settings/LocalFiles.h"
#include "foundation/platform/VolumeInfo.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/TextLookup.h"
#include "foundation/rtl/Trace.h"

#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QStyle>

namespace {

QIcon ThemeIcon(const char* AName, QStyle::StandardPixmap AFallback) {
  return QIcon::fromTheme(QLatin1String(AName), QApplication::style()->standardIcon(AFallback));
}

// An empty result stands both for "no mount found" and for a failed lookup; SFProposedFavoriteName
// then uses its text for the root mount.
QString MountPointOf(const QString& AFolder) {
  try {
    if (const auto mount = TVolumeInfo().FindMountForPath(AFolder)) return mount->MountPoint;
  } catch (const Exception&) {
    // Without a mount table the folder counts as on the root.
  }
  return QString();
}

}  // namespace

TSFFavoritesMenu::TSFFavoritesMenu(ISFFavoritesMenuHost& AHost, QObject* AParent, const QString& ARoot)
    : QObject(AParent), FHost(AHost), FModel(ARoot), FMenu(new QMenu) {
  FMenu->setObjectName(QStringLiteral("FavoritesMenu"));
}

// The menu was made without a parent, so it is freed here; its submenus are its children and go
// with it.
TSFFavoritesMenu::~TSFFavoritesMenu() { delete FMenu; }

bool TSFFavoritesMenu::Build(bool AForce) {
  // The folder is ours; making it lets the first link be added.
  try {
    SFForceFolder(FModel.RootPath());
  } catch (const Exception& e) {
    // A failure is only traced: a folder that cannot be listed scans as empty, and the menu still
    // gets its three commands.
    TraceLine(QStringLiteral("[Error]: ") + e.Message());
  }
  if (!FModel.Rebuild(AForce)) return false;
  FMenu->clear();
  // clear() does not delete submenus, because they are child widgets that own their menu actions.
  // Without this loop each refill would leave the old ones behind.
  for (QMenu* sub : FMenu->findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) delete sub;
  Fill(FMenu, FModel.Root());
  return true;
}

void TSFFavoritesMenu::Fill(QMenu* AMenu, const TSFFavoriteFolder& ALevel) {
  for (const TSFFavoriteFolder& folder : ALevel.Folders) {
    auto* sub = new QMenu(folder.Caption, AMenu);
    // A submenu without an icon shows that no link lies in it or anywhere below it.
    if (folder.HoldsLinks) sub->setIcon(ThemeIcon("folder", QStyle::SP_DirIcon));
    sub->menuAction()->setData(folder.Path);
    AMenu->addMenu(sub);
    Fill(sub, folder);
  }
  for (const TSFFavoriteLink& link : ALevel.Links) {
    QAction* item = AMenu->addAction(ThemeIcon("folder-open", QStyle::SP_DirOpenIcon), link.Caption);
    item->setData(link.Target);
    const QString target = link.Target;
    // Targets are stored without a trailing '/', but NavigateTo expects one.
    connect(item, &QAction::triggered, this, [this, target] { FHost.NavigateTo(SFWithTrailingSlash(target)); });
  }
  const QString level = ALevel.Path;
  AMenu->addSeparator();
  connect(AMenu->addAction(ThemeIcon("bookmark-new", QStyle::SP_FileDialogNewFolder),
                           TranslateText(QStringLiteral("UBrowseFrame_AddFavorite"),
                                         QStringLiteral("Add link to the currently selected folder"))),
          &QAction::triggered, this, [this, level] { AddLink(level); });
  connect(AMenu->addAction(ThemeIcon("folder-new", QStyle::SP_FileDialogNewFolder),
                           TranslateText(QStringLiteral("UBrowseFrame_CreateFavoriteFolder"),
                                         QStringLiteral("Create new subfolder here"))),
          &QAction::triggered, this, [this, level] { CreateFolder(level); });
  connect(AMenu->addAction(ThemeIcon("folder-open", QStyle::SP_DirOpenIcon),
                           TranslateText(QStringLiteral("UBrowseFrame_ExploreFavorite"),
                                         QStringLiteral("Open this folder"))),
          &QAction::triggered, this, [this, level] { FHost.NavigateTo(level); });
}

void TSFFavoritesMenu::AddLink(const QString& ALevelFolder) {
  TraceLine(QStringLiteral("TSFFavoritesMenu.AddLink"));
  const QString current = FHost.CurrentFolder();
  TfmAddFavoriteItem dialog(FHost.DialogOwner());
  dialog.SetParentFolderPath(SFWithTrailingSlash(ALevelFolder));
  dialog.SetTargetFolderPath(current);
  dialog.SetItemName(SFProposedFavoriteName(current, MountPointOf(current)));
  // SetItemName does not trigger the name check, so it is run here once both paths and the name
  // are set; otherwise Create and the hint would not match the proposed name.
  dialog.CheckForErrors();
  if (dialog.exec() == QDialog::Accepted) FHost.FavoritesChanged();
}

void TSFFavoritesMenu::CreateFolder(const QString& ALevelFolder) {
  TraceLine(QStringLiteral("TSFFavoritesMenu.CreateFolder"));
  TfmCreateNewFolder dialog(FHost.DialogOwner());
  dialog.SetParentFolderPath(SFWithTrailingSlash(ALevelFolder));
  if (dialog.exec() == QDialog::Accepted) FHost.FavoritesChanged();
}
