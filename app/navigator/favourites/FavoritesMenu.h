#pragma once
// The Favorites menu of a browse pane: one submenu per favourites folder, one item per
// link, and at the end of every level the commands "Add link to the currently selected
// folder", "Create new subfolder here" and "Open this folder". The menu object stays
// the same; a rebuild refills it.

#include "app/navigator/favourites/FavoritesModel.h"

#include <QObject>

class QMenu;
class QWidget;

// What the menu needs of its pane.
class ISFFavoritesMenuHost {
 public:
  virtual ~ISFFavoritesMenuHost() = default;
  // The folder the pane's list shows; empty for a virtual one.
  virtual QString CurrentFolder() = 0;
  // Shows the folder (given with a trailing '/') in the pane's list.
  virtual void NavigateTo(const QString& AFolder) = 0;
  // The window that owns the dialogs the menu opens.
  virtual QWidget* DialogOwner() = 0;
  // A link or folder was added: every pane's menu should rebuild.
  virtual void FavoritesChanged() = 0;
};

class TSFFavoritesMenu : public QObject {
  Q_OBJECT

 public:
  // ARoot: the favourites folder; the user's when empty.
  TSFFavoritesMenu(ISFFavoritesMenuHost& AHost, QObject* AParent, const QString& ARoot = QString());
  ~TSFFavoritesMenu() override;

  // Rescans; unforced, the menu is refilled only when the scan found a change.
  // True when it was refilled.
  bool Build(bool AForce);
  QMenu* Menu() const { return FMenu; }
  const TSFFavoritesModel& Model() const { return FModel; }

  // The level commands, by the level's folder.
  void AddLink(const QString& ALevelFolder);
  void CreateFolder(const QString& ALevelFolder);

 private:
  void Fill(QMenu* AMenu, const TSFFavoriteFolder& ALevel);

  ISFFavoritesMenuHost& FHost;
  TSFFavoritesModel FModel;
  QMenu* FMenu;
};
