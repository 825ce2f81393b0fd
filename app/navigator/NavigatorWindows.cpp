#include "app/navigator/NavigatorWindows.h"

#include "app/commands/WindowOpeners.h"
#include "app/navigator/behaviour/BehaviourFM.h"

void SFRegisterNavigatorWindows() {
  TSFWindowOpeners& openers = SFWindowOpeners();
  openers.Behaviour = [](QWidget* AOwner) {
    TfmSFBehaviour dialog(AOwner);
    dialog.ShowModal();
  };
}
