#pragma once
// Asks for the name of a new subfolder of a given folder, checks it while it is typed,
// and creates the folder on "Create". On OK the folder exists at NewFolderPath().
//
//   TfmCreateNewFolder dialog(owner);
//   dialog.SetParentFolderPath(folder);
//   if (dialog.exec() == QDialog::Accepted) use(dialog.NewFolderPath());

#include "foundation/language/LangTools.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

class TfmCreateNewFolder : public QDialog, public ILanguageTranslationAware {
  Q_OBJECT

 public:
  explicit TfmCreateNewFolder(QWidget* AOwner);

  QString ParentFolderPath() const { return FParentFolderPath; }
  void SetParentFolderPath(const QString& APath);
  // The parent with a trailing '/' followed by the typed name.
  QString NewFolderPath() const;

  // The name check (run on every key); "Create".
  void CheckName();
  void CreateClick();

  void BeforeTranslation() override {}
  void AfterTranslation() override { CheckName(); }

  QLabel* LabelCaption;
  QLabel* LabelParentFolder;
  QLineEdit* edNewFolderName;
  QLabel* LabelHint;
  QPushButton* bbCreateDir;
  QPushButton* bbCancel;

 private:
  void ShowHint(const QString& AText);

  QString FParentFolderPath;
};
