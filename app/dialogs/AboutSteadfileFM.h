#pragma once
// The about box: program, version, maker and links to the maker's pages. Each address is a
// setting that a language file may replace; only web addresses (http, https) are opened.

#include "foundation/options/CommonOptions.h"

#include <QDialog>

#include <functional>

class QLabel;

struct TSFAboutLink {
  const char* Name;         // the label's object name
  const char* SettingsKey;  // where the default address is configured
  const char* LanguageKey;  // the language file's replacement
};

class TfmSteadfileAboutBox : public QDialog {
  Q_OBJECT

 public:
  using TOpener = std::function<void(const QUrl&)>;

  // AOpener defaults to the desktop's browser.
  TfmSteadfileAboutBox(QWidget* AOwner, ICommonOptionsPtr AOptions, TOpener AOpener = {});

  // The address behind a link: the language file's, else the setting.
  QString LinkAddress(const QString& AName) const;
  // Opens it when it is a web address; false otherwise.
  bool OpenLink(const QString& AName);

  QLabel* LabelVersionNumber = nullptr;

 private:
  ICommonOptionsPtr FOptions;
  TOpener FOpener;
};
