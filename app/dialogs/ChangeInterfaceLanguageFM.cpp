/*
 * Lets the user pick one of the locale manager's possible language files and hands the choice to
 * the host's SelectLanguage function. ShowModal fills the list, runs the dialog and calls Apply on
 * OK. Fill and Apply both read the manager's shared file list, and the item index is the only link
 * between them, so that list must not change while the dialog is open.
 */
#include "app/dialogs/ChangeInterfaceLanguageFM.h"

#include "app/dialogs/DialogParts.h"

#include "foundation/forms/FormTranslator.h"
#include "foundation/language/LangTools.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QVBoxLayout>

TfmSFChangeInterfaceLanguage::TfmSFChangeInterfaceLanguage(QWidget* AOwner, TSFLanguageHost AHost)
    : QDialog(AOwner), FHost(std::move(AHost)) {
  setObjectName(QStringLiteral("fmSFChangeInterfaceLanguage"));
  setWindowTitle(QStringLiteral("Change Interface Language - Steadfile"));
  resize(303, 160);
  auto* root = new QVBoxLayout(this);
  rgChangeLanguage =
      new TSFRadioGroup(QStringLiteral("rgChangeLanguage"), QStringLiteral("Please select interface language"), this);
  root->addWidget(rgChangeLanguage, 1);
  root->addWidget(SFOkCancelButtons(this));
  TranslateForm(this);
}

void TfmSFChangeInterfaceLanguage::Fill() {
  auto& files = LocaleManager().PossibleLanguageFiles();
  // Only the file name counts, not the folder, so the current language is found even when its path
  // is written differently.
  const QString current = QFileInfo(FHost.LanguageFileName ? FHost.LanguageFileName() : QString()).fileName();
  QStringList items;
  int remembered = -1;
  for (int i = 0; i < files.Count(); ++i) {
    items << LocaleManager().ReadNativeName(files[i]);
    if (!current.isEmpty() && QFileInfo(files[i]).fileName().compare(current, Qt::CaseInsensitive) == 0)
      remembered = i;
  }
  // Remembers that the single item is a placeholder with no file behind it, which Apply must know
  // before it uses the index.
  FShowDefaultLanguage = items.isEmpty();
  if (FShowDefaultLanguage) items << QStringLiteral("English (International)");
  rgChangeLanguage->SetItems(items);
  // With no current file, or one that is not listed, the first item is selected.
  Select(remembered >= 0 ? remembered : 0);
}

QStringList TfmSFChangeInterfaceLanguage::Items() const { return rgChangeLanguage->Items(); }

int TfmSFChangeInterfaceLanguage::SelectedIndex() const { return rgChangeLanguage->ItemIndex(); }

void TfmSFChangeInterfaceLanguage::Select(int AIndex) { rgChangeLanguage->SetItemIndex(AIndex); }

int TfmSFChangeInterfaceLanguage::ShowModal() {
  Fill();
  const int result = exec();
  if (result == QDialog::Accepted) Apply();
  return result;
}

void TfmSFChangeInterfaceLanguage::Apply() {
  const int index = SelectedIndex();
  // The index is -1 when nothing is selected, for instance when Fill has not run.
  if (index < 0 || !FHost.SelectLanguage) return;
  auto& files = LocaleManager().PossibleLanguageFiles();
  // The neutral built-in language is the empty name.
  if (FShowDefaultLanguage)
    FHost.SelectLanguage(QString());
  else if (index < files.Count())
    FHost.SelectLanguage(files[index]);
}
