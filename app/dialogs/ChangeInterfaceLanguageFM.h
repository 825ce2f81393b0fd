#pragma once
// The interface-language chooser: one item per possible language file (by its native
// name), or only "English (International)" when there is none. OK selects the language,
// translates every window and saves the settings through the host.

#include <QDialog>

#include <functional>

class TSFRadioGroup;

struct TSFLanguageHost {
  std::function<QString()> LanguageFileName;           // the current file (full path or empty)
  std::function<void(const QString&)> SelectLanguage;  // set, translate everything, save
};

class TfmSFChangeInterfaceLanguage : public QDialog {
  Q_OBJECT

 public:
  TfmSFChangeInterfaceLanguage(QWidget* AOwner, TSFLanguageHost AHost);

  // Fills the list, shows the dialog and applies the choice on OK.
  int ShowModal();
  void Fill();
  // Applies the selected item (what OK does).
  void Apply();
  QStringList Items() const;
  int SelectedIndex() const;
  void Select(int AIndex);

  TSFRadioGroup* rgChangeLanguage = nullptr;

 private:
  TSFLanguageHost FHost;
  bool FShowDefaultLanguage = false;
};
