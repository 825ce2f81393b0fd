#pragma once
// Pieces the remote-folder dialogs share.

#include <QString>

class QDialog;
class QPushButton;
class QWidget;

// The bottom row of a dialog: a default button that does not close by itself (its
// click handler decides) and a cancel button that rejects; named for the language files.
struct TRemoteDialogButtons {
  QWidget* Panel = nullptr;
  QPushButton* Ok = nullptr;
  QPushButton* Cancel = nullptr;
};
TRemoteDialogButtons SFRemoteDialogButtons(QDialog* ADialog, const QString& AOkName, const QString& AOkCaption,
                                           const QString& ACancelName, const QString& ACancelCaption);
