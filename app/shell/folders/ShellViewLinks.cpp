/*
 * Swaps a linked view: a surviving old one is unlinked, the new one gets the root, then the back
 * link.
 */
#include "app/shell/folders/ShellViewLinks.h"

void ReplaceLinkedView(QPointer<QWidget>& field, QWidget* view, QWidget* self, const TRoot& root) {
  if (view == field) return;
  if (auto* old = dynamic_cast<IShellLinkedView*>(field.data())) old->UnlinkView(self);
  field = view;
  if (auto* link = dynamic_cast<IShellLinkedView*>(view)) {
    link->SetRoot(root);
    link->LinkView(self);
  }
}
