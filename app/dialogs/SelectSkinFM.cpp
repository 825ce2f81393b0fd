/*
 * Lets the user try skins from a radio list, with the look changing between one showing of the
 * dialog and the next. The dialog itself changes nothing: a click stores the index and name and
 * ends it with mrRetry. SFProgramLook reads these, changes the manager and builds a new dialog
 * that starts from the same index, until OK saves or Cancel restores.
 */
#include "app/dialogs/SelectSkinFM.h"

#include "app/dialogs/DialogParts.h"

#include "foundation/forms/FormTranslator.h"
#include "foundation/rtl/TextLookup.h"
#include "foundation/rtl/Trace.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

TfmSFSelectSkin::TfmSFSelectSkin(QWidget* AOwner, const TSFSkinManager& AManager, const QString& ASkinFolder)
    : QDialog(AOwner), FManager(AManager), FSkinFolder(ASkinFolder) {
  setObjectName(QStringLiteral("fmSFSelectSkin"));
  setWindowTitle(QStringLiteral("Select appearance - Steadfile"));
  resize(329, 323);
  auto* root = new QVBoxLayout(this);
  rgChangeLookAndFeel = new TSFRadioGroup(QStringLiteral("rgChangeLookAndFeel"),
                                          QStringLiteral("Please select appropriate appearance"), this);
  root->addWidget(rgChangeLookAndFeel, 1);
  auto* hint = new QLabel(QStringLiteral("* Please, reload Steadfile after selecting appropriate appearance."), this);
  hint->setObjectName(QStringLiteral("LabelHint"));
  hint->setWordWrap(true);
  root->addWidget(hint);
  root->addWidget(SFOkCancelButtons(this));
  // idClicked comes from user clicks only, so the selection made in Fill does not close the
  // dialog.
  connect(rgChangeLookAndFeel->Buttons(), &QButtonGroup::idClicked, this, &TfmSFSelectSkin::ItemClicked);
  TranslateForm(this);
}

void TfmSFSelectSkin::Fill() {
  // The default look must stay at index 0, which SFProgramLook takes as "no skin".
  QStringList items{TranslateText(QStringLiteral("USFSelectSkinFM_SkinDefault"),
                                  QStringLiteral("Default appearance"))};
  for (const TSFSkinItem& skin : SFSkinItems(FSkinFolder)) items << skin.Name;
  // One more column for every 15 items: 14 items give 1 column, 15 give 2 and 30 give 3.
  FColumns = int(items.size()) / 15 + 1;
  rgChangeLookAndFeel->SetItems(items, FColumns);
  int selected = FTempSkinIndex;
  // -1 means no click yet, so the manager's state decides; an inactive skin or a name not in the
  // list falls back to the default item.
  if (selected == -1) {
    selected = FManager.Active() ? int(items.indexOf(FManager.SkinName())) : -1;
    if (selected < 0) selected = 0;
  }
  rgChangeLookAndFeel->SetItemIndex(selected);
}

QStringList TfmSFSelectSkin::Items() const { return rgChangeLookAndFeel->Items(); }

int TfmSFSelectSkin::SelectedIndex() const { return rgChangeLookAndFeel->ItemIndex(); }

int TfmSFSelectSkin::ShowModal() {
  Fill();
  return exec();
}

void TfmSFSelectSkin::ItemClicked(int AIndex) {
  const QStringList items = Items();
  if (AIndex < 0 || AIndex >= items.size() || items[AIndex] == FManager.SkinName()) return;
  // Stored before the dialog ends, because the caller reads both values after exec has returned.
  FTempSkinIndex = AIndex;
  FTempSkinName = items[AIndex];
  done(mrRetry);
}

void SFProgramLook(QWidget* AOwner, TSFSkinManager& AManager, const QString& ASkinFolder) {
  TraceLine(QStringLiteral("Program Look action"));
  // Name and active state are both kept, since a preview can change either one.
  const QString oldName = AManager.SkinName();
  const bool oldActive = AManager.Active();
  int index = -1;
  int answer = QDialog::Rejected;
  do {
    TfmSFSelectSkin dialog(AOwner, AManager, ASkinFolder);
    // Carries the last clicked index into the new dialog; the first round passes -1.
    dialog.SetTempSkinIndex(index);
    answer = dialog.ShowModal();
    index = dialog.TempSkinIndex();
    if (answer == TfmSFSelectSkin::mrRetry) {
      if (index > 0) {
        AManager.SetSkinName(dialog.TempSkinName());
        if (!AManager.Active()) AManager.SetActive(true);
      } else if (index == 0) {
        AManager.SetActive(false);
      }
    }
  } while (answer == TfmSFSelectSkin::mrRetry);
  // Previews stay unsaved until this point.
  if (answer == QDialog::Accepted) {
    AManager.Save();
  } else if (AManager.SkinName() != oldName || AManager.Active() != oldActive) {
    AManager.SetActive(oldActive);
    AManager.SetSkinName(oldName);
  }
}
