#pragma once
// Asks for the name of a favourite: a desktop link file ("<name>.desktop") in a
// favourites folder that leads to a target folder. Checks the name while it is typed
// and creates the link on "Create"; on OK the link exists at NewItemPath().

#include "foundation/language/LangTools.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

class TfmAddFavoriteItem : public QDialog, public ILanguageTranslationAware {
  Q_OBJECT

 public:
  explicit TfmAddFavoriteItem(QWidget* AOwner);

  QString ParentFolderPath() const { return FParentFolderPath; }
  void SetParentFolderPath(const QString& APath);
  QString TargetFolderPath() const { return FTargetFolderPath; }
  void SetTargetFolderPath(const QString& APath);
  // The proposed name; the caller runs CheckForErrors afterwards.
  void SetItemName(const QString& AName);
  // The parent with a trailing '/', the typed name and ".desktop".
  QString NewItemPath() const;

  void CheckForErrors();
  void CreateClick();

  void BeforeTranslation() override {}
  void AfterTranslation() override { CheckForErrors(); }

  QLabel* LabelCreateShortcutFor;
  QLabel* LabelFolderName;
  QLabel* LabelCaption;
  QLabel* LabelParentFolder;
  QLineEdit* edNewItemName;
  QLabel* LabelHint;
  QPushButton* bbCreateDir;
  QPushButton* bbCancel;

 private:
  void ShowHint(const QString& AText);

  QString FParentFolderPath;
  QString FTargetFolderPath;
};

// Writes a new desktop link file at ALinkPath (never over an existing name) that names
// AName and leads to the folder ATarget; raises with the system's text on failure.
void SFWriteFolderLink(const QString& ALinkPath, const QString& AName, const QString& ATarget);
