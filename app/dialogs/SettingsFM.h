#pragma once
// The settings hub: links to the behaviour dialog, the program's look and the interface
// language. The language link shows only when the data folder holds language files.

#include "foundation/language/LangTools.h"

#include <QDialog>

#include <functional>

class QLabel;

struct TSFSettingsHubActions {
  std::function<void()> Behaviour;
  std::function<void()> ProgramLook;
  std::function<void()> Language;
};

class TfmSFSettings : public QDialog, public ILanguageTranslationAware {
  Q_OBJECT

 public:
  // ALanguageFolder: the folder scanned (not its sub-folders) for language files.
  TfmSFSettings(QWidget* AOwner, TSFSettingsHubActions AActions, const QString& ALanguageFolder);

  // Replaces the possible language files with those of the folder and shows or hides
  // the language row, shrinking the window by that row when hidden.
  void RefreshLanguageList();
  bool LanguageLinkVisible() const;
  int InitialHeight() const { return FInitialHeight; }

  QLabel* LinkBehaviour = nullptr;
  QLabel* LinkLook = nullptr;
  QLabel* LinkLanguage = nullptr;
  QLabel* LinkClose = nullptr;

  void BeforeTranslation() override {}
  void AfterTranslation() override {}

 private:
  QWidget* FLanguageRow = nullptr;
  QWidget* FLookRow = nullptr;
  TSFSettingsHubActions FActions;
  QString FLanguageFolder;
  int FInitialHeight = 0;
  int FLanguageRowShare = 0;  // the height the language row takes
};
