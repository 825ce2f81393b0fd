#include "app/dialogs/SelectSkinFM.h"

#include "app/dialogs/DialogParts.h"

#include "foundation/forms/FormTranslator.h"
#include "foundation/rtl/TextLookup.h"
#include "foundation/rtl/Trace.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

TfmSFSelectSkin::TfmSFSelectSkin(QWidget* AOwner, const TSFSkinManager& AManager, const QString& ASkinFolder)
    : QDialog(AOwner), FManager(AManager), FSkinFolder(ASkinFolder) {
  setObjectName(QStringLiteral("fmSFSelectSkin"));
  setWindowTitle(QStringLiteral("Select appearance - Steadfile"));
  resize(329, 323);
  auto* root = new QVBoxLayout(this);
  rgChangeLookAndFeel = new QGroupBox(QStringLiteral("Please select appropriate appearance"), this);
  rgChangeLookAndFeel->setObjectName(QStringLiteral("rgChangeLookAndFeel"));
  new QGridLayout(rgChangeLookAndFeel);
  root->addWidget(rgChangeLookAndFeel, 1);
  auto* hint = new QLabel(QStringLiteral("* Please, reload Steadfile after selecting appropriate appearance."), this);
  hint->setObjectName(QStringLiteral("LabelHint"));
  hint->setWordWrap(true);
  root->addWidget(hint);
  root->addWidget(SFOkCancelButtons(this));
  FButtons = new QButtonGroup(this);
  connect(FButtons, &QButtonGroup::idClicked, this, &TfmSFSelectSkin::ItemClicked);
  TranslateForm(this);
}

void TfmSFSelectSkin::Fill() {
  for (QAbstractButton* b : FButtons->buttons()) {
    FButtons->removeButton(b);
    delete b;
  }
  QStringList items{TranslateText(QStringLiteral("USFSelectSkinFM_SkinDefault"),
                                  QStringLiteral("Default appearance for Windows"))};
  for (const TSFSkinItem& skin : SFSkinItems(FSkinFolder)) items << skin.Name;
  FColumns = int(items.size()) / 15 + 1;
  const int rows = (int(items.size()) + FColumns - 1) / FColumns;
  auto* grid = static_cast<QGridLayout*>(rgChangeLookAndFeel->layout());
  for (int i = 0; i < items.size(); ++i) {
    auto* radio = new QRadioButton(items[i], rgChangeLookAndFeel);
    FButtons->addButton(radio, i);
    grid->addWidget(radio, i % rows, i / rows);
  }
  int selected = FTempSkinIndex;
  if (selected == -1) {
    selected = FManager.Active() ? int(items.indexOf(FManager.SkinName())) : -1;
    if (selected < 0) selected = 0;
  }
  if (QAbstractButton* b = FButtons->button(selected)) {
    const QSignalBlocker block(FButtons);
    b->setChecked(true);
  }
}

QStringList TfmSFSelectSkin::Items() const {
  QStringList items;
  for (int i = 0; QAbstractButton* b = FButtons->button(i); ++i) items << b->text();
  return items;
}

int TfmSFSelectSkin::SelectedIndex() const { return FButtons->checkedId(); }

int TfmSFSelectSkin::ShowModal() {
  Fill();
  return exec();
}

void TfmSFSelectSkin::ItemClicked(int AIndex) {
  QAbstractButton* button = FButtons->button(AIndex);
  if (!button || button->text() == FManager.SkinName()) return;
  FTempSkinIndex = AIndex;
  FTempSkinName = button->text();
  done(mrRetry);
}

void SFProgramLook(QWidget* AOwner, TSFSkinManager& AManager, const QString& ASkinFolder) {
  TraceLine(QStringLiteral("Program Look action"));
  const QString oldName = AManager.SkinName();
  const bool oldActive = AManager.Active();
  int index = -1;
  int answer = QDialog::Rejected;
  do {
    TfmSFSelectSkin dialog(AOwner, AManager, ASkinFolder);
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
  if (answer == QDialog::Accepted) {
    AManager.Save();
  } else if (AManager.SkinName() != oldName || AManager.Active() != oldActive) {
    AManager.SetActive(oldActive);
    AManager.SetSkinName(oldName);
  }
}
