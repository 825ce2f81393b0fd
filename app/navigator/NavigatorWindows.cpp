/*
 * Stores functions in the window-opener table and gives the copy-result details window a factory
 * for the delete dialog, so callers reach these windows through stored functions. Three openers
 * keep their dialog on the stack for one call, while a navigator is made on the heap and outlives
 * its opener.
 */
#include "app/navigator/NavigatorWindows.h"

#include "app/commands/WindowOpeners.h"
#include "app/navigator/behaviour/BehaviourFM.h"
#include "app/navigator/delete/DeleteFilesAndFoldersFM.h"
#include "app/navigator/guide/FirstStepsFM.h"
#include "app/navigator/window/CopyFilesModalFM.h"
#include "copyengine/ui/CopyResultDetailsFM.h"

#include <QCoreApplication>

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
  openers.Navigator = [](QWidget* AOwner) {
    auto* host = dynamic_cast<ISFNavigatorHost*>(AOwner);
    // An owner that is not a navigator host gets no window, and false tells the caller so.
    if (!host) return false;
    auto* form = new TfmCopyFilesModal(*host, host->NavigatorArea());
    form->show();
    // Pending events are handled before the first-show check.
    QCoreApplication::processEvents();
    form->CheckFirstShow();
    return true;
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
