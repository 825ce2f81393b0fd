#pragma once
// One half of the navigator: a path edit, navigation buttons, the drive and Favorites
// menus and the shell list of one folder. Files dropped on it become a copy or move
// request its navigator queues; the pane copies nothing itself and tells its navigator
// by signals, which the navigator reads together with the pane's properties.

#include "app/navigator/favourites/FavoritesMenu.h"
#include "app/navigator/pane/PaneDrop.h"
#include "app/navigator/pane/PathRunner.h"
#include "copyengine/job/SFWindows.h"
#include "foundation/language/LangTools.h"

#include <QFrame>

#include <functional>
#include <memory>

class QLineEdit;
class QMenu;
class QToolBar;
class QToolButton;
class TBrowseAutoComplete;
class TOVShellListView;
class TSFDrivesMenu;

class TFrBrowse : public QFrame,
                  public ISFCopyCompleteSubscriber,
                  public ISFFavoritesMenuHost,
                  public ILanguageTranslationAware {
  Q_OBJECT

 public:
  explicit TFrBrowse(QWidget* AOwner);
  ~TFrBrowse() override;

  // The single selected item with a name, else the current folder.
  QString Item() const;
  // The list's current folder; empty for a virtual one.
  QString RootItem() const;
  bool ShowRootItem() const { return FShowRootItem; }
  void SetShowRootItem(bool AValue);
  quint16 IdentifierForDropOperations() const { return FIdentifierForDropOperations; }
  void SetIdentifierForDropOperations(quint16 AValue) { FIdentifierForDropOperations = AValue; }
  const QStringList& ItemsToDrop() const { return FItemsToDrop; }
  TDropAction DropAction() const { return FDropAction; }
  bool DropAsSubfolder() const { return FDropAsSubfolder; }
  // The list row under the drop point, or -1.
  int DropTargetRow() const { return FDropTargetRow; }
  // Where the row a drag is over is highlighted; empty when none is.
  QRect DropHighlightRow() const;
  // The path of a list row.
  QString RowPath(int ARow) const;
  int GetSelectedItemCount() const;

  void BuildDrivesMenu(bool AForce);
  void BuildFavoriteFolders(bool AForce);
  // Tells the owner and the path edit that the position changed.
  void UpdateCurrentPos();
  void ResizeDefault() {}
  // Runs the path edit's text as Enter with these modifiers would.
  void ExecutePath(Qt::KeyboardModifiers AModifiers);
  void SetPathRunnerPorts(std::shared_ptr<ISFPathRunnerPorts> APorts) { FPorts = std::move(APorts); }
  // The folder picker "Navigate using folders tree" opens (the program's own unless
  // replaced); true with the chosen folder in APath.
  using TFolderPicker = std::function<bool(QWidget* AOwner, const QString& ACaption, QString& APath)>;
  void SetFolderPicker(TFolderPicker APicker) { FFolderPicker = std::move(APicker); }

  // A drop as the list's drop events hand it on; the menu's choices.
  void DragEnterItems(const QMimeData* AData);
  void DropItems(int ARow, Qt::KeyboardModifiers AModifiers, Qt::MouseButtons AButtons, Qt::DropAction AProposed);
  void DropMenuChoice(int AChoice);
  enum { dmCopyContents, dmMoveContents, dmCopyAsSubfolder, dmMoveAsSubfolder, dmNavigateTo, dmSelect, dmCancel };

  // ISFCopyCompleteSubscriber
  void OnCopyComplete(const QString& ATargetFolder) override;
  // ISFFavoritesMenuHost
  QString CurrentFolder() override { return RootItem(); }
  void NavigateTo(const QString& AFolder) override;
  QWidget* DialogOwner() override { return window(); }
  void FavoritesChanged() override { emit FavoritesChangedNotice(); }

  void BeforeTranslation() override {}
  void AfterTranslation() override;

  QLineEdit* EditCurrentFolder;
  QToolBar* ToolBar;
  QToolButton* sbMyComputer;
  QToolButton* sbMyDocuments;
  QToolButton* sbMyNetworkPlaces;
  QToolButton* sbSelectDrive;
  QToolButton* sbFavoriteFolders;
  QToolButton* sbFoldersTreeOpen;
  QToolButton* sbViewType;
  QToolButton* sbUpOneLevel;
  QToolButton* sbRefresh;
  TOVShellListView* ShellListView;
  QMenu* ViewDropdownMenu;
  QMenu* DragDropPopupMenu;

 signals:
  // A click in the list (the navigator copies a single folder as a subfolder then).
  void CopyAsSubfolderNotice();
  void PositionChanged();
  void DragOverPane(int AIdentifier, int ARow);
  void DropOnPane(int AIdentifier, int ARow);
  void FavoritesChangedNotice();

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  void ShowCurrentPath();
  void SelectByCaption(const QString& AName);
  void NavigateToFirstItem();
  void SelectDroppedItems();
  void PostDrop();

  bool FShowRootItem = false;
  quint16 FIdentifierForDropOperations = 0;
  QStringList FItemsToDrop;
  bool FDropOneFolder = false;
  TDropAction FDropAction = daNone;
  int FDropTargetRow = -1;
  bool FDropAsSubfolder = false;
  std::shared_ptr<TBrowseAutoComplete> FHistory;
  std::shared_ptr<ISFPathRunnerPorts> FPorts;
  TSFDrivesMenu* FDrivesMenu = nullptr;
  TSFFavoritesMenu* FFavoritesMenu = nullptr;
  QWidget* FDropHighlight = nullptr;
  TFolderPicker FFolderPicker;
};
