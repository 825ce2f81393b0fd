#pragma once
// Asks which kind of remote folder to add: one entry per registered setup form, in
// registry order; a click chooses and closes at once.

#include "app/remote/setup/FileSystemFormManager.h"

#include <QDialog>

class TSFRadioGroup;

class TfmSelectFileSystem : public QDialog {
  Q_OBJECT

 public:
  explicit TfmSelectFileSystem(QWidget* AOwner = nullptr);

  // Null until an entry was chosen.
  IRegisterFormFactoryPtr SelectedFactory() const { return FSelectedFactory; }
  QStringList Items() const;
  // A click on the entry at that position.
  void rgFiltersClick(int AIndex);

  TSFRadioGroup* rgFileSystems = nullptr;

 private:
  IRegisterFormFactoryPtr FSelectedFactory;
};
