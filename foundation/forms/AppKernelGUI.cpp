/*
 * Fills a hook table with two lambdas and hands it to the kernel, which can then open log windows
 * and attach control settings without knowing widgets.
 */
#include "foundation/forms/AppKernelGUI.h"

#include "foundation/core/AppCommonKernel.h"
#include "foundation/forms/FormSettings.h"
#include "foundation/forms/GUILogForm.h"
#include "foundation/platform/MainThreadDispatcher.h"

void InstallAppKernelGUIHooks() {
  TAppKernelGUIHooks hooks;
  hooks.CreateGUILog = [](const QString& ACaption, TLogEventType AKind,
                          const ICommonOptionsPtr& AGUIOptions) -> IWriteLogPtr {
    auto log = std::make_shared<TGUILog>(ACaption);
    log->SetLogEventType(AKind);
    // Widgets are only touched on the main thread.
    MainThreadDispatcher::instance().runSync(
        [&] { AttachControlSettings(log->GUIForm(), AGUIOptions, true); });
    return log;
  };
  hooks.AttachControlSettings = [](QWidget* AControl, const ICommonOptionsPtr& AOptions, bool AByClassName) {
    // The captures refer to this call's own parameters, so the lambda must have run before the
    // hook returns.
    MainThreadDispatcher::instance().runSync(
        [&] { AttachControlSettings(AControl, AOptions, AByClassName); });
  };
  SetAppKernelGUIHooks(std::move(hooks));
}
