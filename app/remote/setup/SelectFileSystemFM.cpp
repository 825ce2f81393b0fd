#include "app/remote/setup/SelectFileSystemFM.h"

#include "app/dialogs/DialogParts.h"
#include "foundation/forms/FormTranslator.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QVBoxLayout>

TfmSelectFileSystem::TfmSelectFileSystem(QWidget* AOwner) : QDialog(AOwner) {
  setObjectName(QStringLiteral("fmSelectFileSystem"));
  setWindowTitle(QStringLiteral("Please, select folder type"));
  resize(418, 208);
  auto* root = new QVBoxLayout(this);
  rgFileSystems = new TSFRadioGroup(QStringLiteral("rgFileSystems"), QStringLiteral("Available folder types"), this);
  rgFileSystems->setMinimumSize(200, 200);
  root->addWidget(rgFileSystems);
  TranslateForm(this);
  std::vector<IRegisterFormFactoryPtr> factories;
  FileSystemFormManager().FillFactories(factories);
  QStringList captions;
  QList<int> unavailable;
  for (const IRegisterFormFactoryPtr& factory : factories) {
    // A kind whose file system is not registered keeps its place but cannot be chosen.
    const ICommonFileSystemPtr fileSystem = factory->GetFileSystem();
    if (!fileSystem) unavailable << static_cast<int>(captions.size());
    captions << (fileSystem ? fileSystem->GetShortCaption() : QString());
  }
  rgFileSystems->SetItems(captions);
  for (int index : unavailable) rgFileSystems->Buttons()->button(index)->setEnabled(false);
  connect(rgFileSystems->Buttons(), &QButtonGroup::idClicked, this, &TfmSelectFileSystem::rgFiltersClick);
}

QStringList TfmSelectFileSystem::Items() const { return rgFileSystems->Items(); }

void TfmSelectFileSystem::rgFiltersClick(int AIndex) {
  if (AIndex < 0) return;
  FSelectedFactory = FileSystemFormManager().GetFactoryByIndex(AIndex);
  accept();
}
