#pragma once
// The parts both name dialogs share: the hidden hint line under the edit and the
// "Create" (default, disabled until a check passes) and "Cancel" buttons.

#include <QString>

class QBoxLayout;
class QDialog;
class QLabel;
class QPushButton;

struct TSFNameDialogParts {
  QLabel* Hint;
  QPushButton* Create;
  QPushButton* Cancel;
};

// Adds the hint to AClient and the buttons below it to ARoot.
TSFNameDialogParts SFAddNameDialogParts(QDialog* ADialog, QBoxLayout* AClient, QBoxLayout* ARoot);
// Shows a non-empty text in the hint, hides it for an empty one.
void SFShowNameHint(QLabel* AHint, const QString& AText);
