#pragma once
// The skin chooser and the preview loop around it: each click on another skin closes the
// dialog with Retry, the loop applies that look at once and shows the dialog again; OK
// keeps the look, Cancel brings the previous one back.

#include "app/skins/SkinCatalog.h"
#include "foundation/language/LangTools.h"

#include <QDialog>

class TSFRadioGroup;

class TfmSFSelectSkin : public QDialog, public ILanguageTranslationAware {
  Q_OBJECT

 public:
  static constexpr int mrRetry = 4;

  TfmSFSelectSkin(QWidget* AOwner, const TSFSkinManager& AManager, const QString& ASkinFolder);

  int TempSkinIndex() const { return FTempSkinIndex; }
  void SetTempSkinIndex(int AIndex) { FTempSkinIndex = AIndex; }
  QString TempSkinName() const { return FTempSkinName; }

  // Fills the list and shows the dialog: Accepted, Rejected or mrRetry.
  int ShowModal();
  // Fills the list without showing (ShowModal does it first).
  void Fill();
  QStringList Items() const;
  int SelectedIndex() const;
  int Columns() const { return FColumns; }
  // What a click on an item does.
  void ItemClicked(int AIndex);

  TSFRadioGroup* rgChangeLookAndFeel = nullptr;

  void BeforeTranslation() override {}
  void AfterTranslation() override {}

 private:
  const TSFSkinManager& FManager;
  QString FSkinFolder;
  int FTempSkinIndex = -1;
  QString FTempSkinName;
  int FColumns = 1;
};

// The main window's action Program look.
void SFProgramLook(QWidget* AOwner, TSFSkinManager& AManager, const QString& ASkinFolder);
