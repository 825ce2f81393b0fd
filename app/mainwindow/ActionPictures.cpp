/*
 * Looks up the main window's actions by object name in a fixed table and gives each one found the
 * icon that SFPicture returns for its two picture names.
 */
#include "app/mainwindow/ActionPictures.h"

#include "foundation/forms/Pictures.h"

#include <QAction>
#include <QObject>

namespace {
struct TActionPicture {
  const char* Action;
  const char* Own;
  const char* Theme;  // a freedesktop name, or empty where none fits
};

// The first column has to match the object names the main window gives its actions.
constexpr TActionPicture kPictures[] = {
    {"acNewWizard", "wizard", ""},
    {"acNewNavigator", "task-navigator", ""},
    {"acNetworkLogon", "network", "network-workgroup"},
    {"acBehaviour", "settings", "preferences-system"},
    {"acProgramLook", "look", "preferences-desktop-theme"},
    {"acInterfaceLanguage", "language", "preferences-desktop-locale"},
    {"acModifySettings", "settings", "preferences-system"},
    {"acExit", "exit", "application-exit"},
    {"acWindowClose", "window-close", "window-close"},
    {"acPrevious", "go-previous", "go-previous"},
    {"acNext", "go-next", "go-next"},
    {"acHelpTopics", "help", "help-contents"},
    {"acNavigateToSite", "web", "internet-web-browser"},
    {"acSendFeedback", "feedback", "mail-message-new"},
    {"acCheckForUpdates", "update", "system-software-update"},
    {"acAbout", "about", "help-about"},
};
}  // namespace

void SFSetActionPictures(QObject* AOwner) {
  for (const TActionPicture& entry : kPictures) {
    auto* action = AOwner->findChild<QAction*>(QLatin1String(entry.Action));
    // An action the owner lacks is skipped, so a misspelt name shows up as nothing more than a
    // missing picture.
    if (!action) continue;
    const QIcon picture = SFPicture(QLatin1String(entry.Own), QLatin1String(entry.Theme));
    // An empty picture must not wipe an icon the action already has.
    if (!picture.isNull()) action->setIcon(picture);
  }
}
