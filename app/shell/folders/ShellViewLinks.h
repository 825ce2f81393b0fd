#pragma once
// How the list view, the tree view and the combo box of one pane move each other:
// choosing a folder in one brings the linked others to it without moving the first
// again. Each side reaches the others only through these points.

#include "app/shell/folders/ShellFolderRoutines.h"

class QWidget;

class IShellListLink;
class IShellTreeLink;
class IShellComboLink;

class IShellLinkedView {
 public:
  virtual ~IShellLinkedView() = default;
  virtual TRoot Root() const = 0;
  virtual void SetRoot(const TRoot& root) = 0;
  // The back reference of a link: `other` links this view (nil: unlinks `other`).
  virtual void LinkView(QWidget* other) = 0;
  virtual void UnlinkView(QWidget* other) = 0;
};

class IShellListLink : public virtual IShellLinkedView {
 public:
  // Shows the folder unless it is shown already or a root change is under way.
  virtual void NavigateIfDifferent(const TItemIDList& id) = 0;
};

class IShellTreeLink : public virtual IShellLinkedView {
 public:
  virtual void SelectNodeByPIDL(const TItemIDList& id) = 0;
};

class IShellComboLink : public virtual IShellLinkedView {
 public:
  virtual void SelectComboPIDL(const TItemIDList& id) = 0;
};
