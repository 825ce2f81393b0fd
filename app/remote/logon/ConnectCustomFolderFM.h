#pragma once
// The connect-folder dialog: takes a typed path and accepts it when the virtual file
// systems know it as a container (folder, drive, host). The wizard's pages add the
// accepted path as an extra root of their trees:
//
//   TfmConnectCustomFolder dialog(this);
//   if (dialog.exec() == QDialog::Accepted) AddRoot(dialog.Path());

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

class TfmConnectCustomFolder : public QDialog {
  Q_OBJECT

 public:
  explicit TfmConnectCustomFolder(QWidget* AOwner = nullptr);

  // The typed path without blanks around it.
  QString Path() const;

  // The Connect button: OK when the path names a container, else a hint in the dialog.
  void bbConnectClick();
  // The Connect-to-server link: the network logon dialog, over this one.
  void LabelConnectToServerClick();

  QLabel* LabelCaption = nullptr;
  QLineEdit* edPathName = nullptr;
  QLabel* LabelHint = nullptr;
  QLabel* LabelConnectToServer = nullptr;
  QPushButton* bbConnect = nullptr;
  QPushButton* bbCancel = nullptr;
};
