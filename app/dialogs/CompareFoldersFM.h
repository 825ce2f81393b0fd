#pragma once
// The folder-comparison command: it shows its settings dialog; the answers are not used yet.

#include <QDialog>

class QCheckBox;
class QLineEdit;

class TfmCompareFoldersSettings : public QDialog {
  Q_OBJECT

 public:
  explicit TfmCompareFoldersSettings(QWidget* AOwner = nullptr);

  QLineEdit* EditLeftFolder = nullptr;
  QLineEdit* EditRightFolder = nullptr;
  QCheckBox* cbCompareDate = nullptr;
  QCheckBox* cbCompareSize = nullptr;
  QCheckBox* cbCompareContent = nullptr;
};

class TCompareFoldersCommand {
 public:
  // Shows the settings dialog modally for the two folders.
  void CompareFolders(const QString& APathLeft, const QString& APathRight);
};
