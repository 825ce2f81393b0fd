#pragma once
// A drop-down of the path to the current folder as indented items: the root's
// children (with the computer's children below it for the desktop root), and the
// ancestors of the current folder down to it. Linked list and tree views follow the
// user's choice.

#include "app/shell/folders/ShellViewLinks.h"

#include <QComboBox>
#include <QPointer>

#include <functional>
#include <vector>

class TOVCustomShellComboBox : public QComboBox, public IShellComboLink {
  Q_OBJECT
 public:
  // May change the icon index of a new item (item index, icon index).
  using TGetImageIndexEvent = std::function<void(int itemIndex, int& imageIndex)>;
  static constexpr int kIndentRole = Qt::UserRole + 1;

  explicit TOVCustomShellComboBox(QWidget* parent = nullptr);

  TRoot Root() const override { return FRoot; }
  void SetRoot(const TRoot& root) override;
  void SelectComboPIDL(const TItemIDList& id) override;
  TShellObjectTypes ObjectTypes() const { return FObjectTypes; }
  void SetObjectTypes(TShellObjectTypes types);
  QString Path() const;
  // EInvalidPath "Error setting path: "%s"" when the text does not parse.
  void SetPath(const QString& path);
  bool UseShellImages() const { return FUseShellImages; }
  void SetUseShellImages(bool value);
  void SetOnGetImageIndex(TGetImageIndexEvent handler) { FOnGetImageIndex = std::move(handler); }

  void LinkView(QWidget* other) override;
  void UnlinkView(QWidget* other) override;
  void SetShellTreeView(QWidget* tree);
  void SetShellListView(QWidget* list);

  // The folder of item min(index, last); nil without items.
  TShellFolderPtr GetFolder(int index) const;
  void ShowComboPath(const TItemIDList& id);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void BuildComboRoot();
  void FillComboItems();
  void AddChildItems(int index, const TShellFolderPtr& folder);
  void InsertComboItem(int position, const TShellFolderPtr& folder, const QString& caption);
  int FindComboPIDL(const TItemIDList& id) const;
  int IndentOf(const TShellFolderPtr& folder) const;
  void OnActivated(int index);

  TRoot FRoot = QStringLiteral("rfDesktop");
  TRoot FOldRoot;
  TShellFolderPtr FRootFolder;
  TShellObjectTypes FObjectTypes = otFolders;
  bool FUseShellImages = true;
  bool FUpdating = false;
  QPointer<QWidget> FTreeView;
  QPointer<QWidget> FListView;
  TGetImageIndexEvent FOnGetImageIndex;
  std::vector<TShellFolderPtr> FFolders;  // one per item, in item order
};

using TOVShellComboBox = TOVCustomShellComboBox;
