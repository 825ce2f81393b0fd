#include "app/remote/setup/SelectFileSystemFM.h"

#include "app/dialogs/DialogParts.h"
#include "foundation/forms/FormTranslator.h"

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
  for (const IRegisterFormFactoryPtr& factory : factories) captions << factory->GetFileSystem()->GetShortCaption();
  rgFileSystems->SetItems(captions);
  connect(rgFileSystems->Buttons(), &QButtonGroup::idClicked, this, &TfmSelectFileSystem::rgFiltersClick);
}

QStringList TfmSelectFileSystem::Items() const { return rgFileSystems->Items(); }

void TfmSelectFileSystem::rgFiltersClick(int AIndex) {
  if (AIndex < 0) return;
  FSelectedFactory = FileSystemFormManager().GetFactoryByIndex(AIndex);
  accept();
}
