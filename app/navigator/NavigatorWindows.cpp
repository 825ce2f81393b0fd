#include "app/navigator/NavigatorWindows.h"

#include "app/commands/WindowOpeners.h"
#include "app/navigator/behaviour/BehaviourFM.h"
#include "app/navigator/delete/DeleteFilesAndFoldersFM.h"
#include "app/navigator/guide/FirstStepsFM.h"
#include "copyengine/ui/CopyResultDetailsFM.h"

void SFRegisterNavigatorWindows() {
  TSFWindowOpeners& openers = SFWindowOpeners();
  openers.Behaviour = [](QWidget* AOwner) {
    TfmSFBehaviour dialog(AOwner);
    dialog.ShowModal();
  };
  openers.DeleteFolders = [](QWidget* AOwner, const QString& APath, const QString& AFolderMask, bool ARecursive,
                             const QString& ADeletionMode) {
    TfmDeleteFilesAndFolders dialog(AOwner);
    dialog.show();
    dialog.DeleteFoldersAutomatically(APath, AFolderMask, ARecursive, ADeletionMode);
  };
  openers.FirstSteps = [](QWidget* AOwner) {
    TfmFirstSteps guide(AOwner);
    guide.exec();
  };
  SFSetDeleteFilesDialogFactory(
      [](QWidget* AOwner) -> std::unique_ptr<ISFDeleteFilesDialog> {
        return std::make_unique<TfmDeleteFilesAndFolders>(AOwner);
      });
}
