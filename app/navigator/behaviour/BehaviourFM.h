#pragma once
// The behaviour dialog: the copy engine's behaviour settings on one tab per topic and
// the special-path rules, one row each. Values are loaded from the user settings when
// the dialog is shown; only OK writes them back and saves the settings file.

#include "copyengine/settings/SFSpecialPaths.h"
#include "foundation/language/LangTools.h"

#include <QDialog>
#include <QFrame>

#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QTabWidget;
class QVBoxLayout;

// Asks for a folder starting at APath; true with APath changed when one was chosen.
using TSFChooseFolder = std::function<bool(QWidget* AOwner, const QString& ACaption, QString& APath)>;

// One special path: its folder, safe writing and a speed limit.
class TFrBehaviourSpecialPath : public QFrame, public ILanguageTranslationAware {
  Q_OBJECT

 public:
  TFrBehaviourSpecialPath(QWidget* AParent, ISpecialPathsHost* AHost, TSFChooseFolder AChooseFolder);

  void LoadFrom(const IEditingSpecialPathInfoPtr& AInfo);
  // A new rule under a fresh name holding the row's values; nothing is stored yet.
  IEditingSpecialPathInfoPtr BuildInfo() const;

  // The link actions: choose the folder, remove the row (later, from the event loop).
  void ChoosePath();
  void PostDelete();

  void BeforeTranslation() override {}
  void AfterTranslation() override {}

  // The path the row stands for: the chosen or loaded one, else the link's caption.
  QString Path() const;
  void SetPath(const QString& APath);

  QPushButton* LabelCurrentPath;
  QCheckBox* cbFlushCache;
  QCheckBox* cbLimitSpeed;
  QSpinBox* dseMaximumSpeed;
  QLabel* LabelMaximumSpeed;
  QPushButton* LabelPathDelete;

 private:
  ISpecialPathsHost* FHost;
  QString FPath;
  bool FPathSet = false;
  TSFChooseFolder FChooseFolder;
};

class TfmSFBehaviour : public QDialog, public ISpecialPathsHost, public ILanguageTranslationAware {
  Q_OBJECT

 public:
  enum TPage { tpAutorun, tpBadSectors, tpNetworkFailures, tpFileReadBlockSize, tpDeletionOptions,
               tpSpecialPaths, tpPrefetch };

  explicit TfmSFBehaviour(QWidget* AOwner);

  // Loads every value, shows the dialog modally and stores on OK; the modal result.
  int ShowModal();
  // The two halves of ShowModal.
  void LoadValues();
  void StoreValues();

  void SelectPage(TPage APage);
  // Adds an empty row (the "Add special path" link).
  TFrBehaviourSpecialPath* AddSpecialPath();
  QList<TFrBehaviourSpecialPath*> SpecialPathRows() const;
  void SetChooseFolder(TSFChooseFolder AChooseFolder) { FChooseFolder = std::move(AChooseFolder); }

  // ISpecialPathsHost
  void RealignSpecialPaths() override;
  void SaveSpecialPaths() override;
  void LoadSpecialPaths() override;

  void BeforeTranslation() override {}
  void AfterTranslation() override {}

  QTabWidget* ItemsPageControl;
  QCheckBox* cbDisableAutoRun;
  QSpinBox* dseAttemptCount;
  QSpinBox* dseNetworkFailureWaitSeconds;
  QCheckBox* cbDoNotSkipUnaccesibleFiles;
  QSpinBox* dseBlockToReadKB;
  QCheckBox* cbPurgeEndOfFiles;
  QCheckBox* cbPurgeFileNames;
  QSpinBox* dsePurgeOnces;
  QCheckBox* cbPrefetch;
  QPushButton* LabelPathNew;
  QPushButton* sbOk;
  QPushButton* sbCancel;

 private:
  QWidget* FSpecialPathsBox;
  QVBoxLayout* FSpecialPathsLayout;
  QScrollArea* ScrollBoxSpecialPaths;
  TSFChooseFolder FChooseFolder;
};
