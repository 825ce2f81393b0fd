#pragma once
// Opens a folder in the desktop's file manager without a window of our own: the
// folder's file URL goes to xdg-open, the desktop's URL handler, started with an
// argument list and not waited for. Outside a desktop session (no DISPLAY or
// WAYLAND_DISPLAY) nothing is opened. Any thread.

#include "copyengine/job/CopyJobPorts.h"

#include <QUrl>

#include <memory>

class TSFDesktopFolderOpener : public ISFShellOpener {
 public:
  void Explore(const QString& AFolder) override;
};

// The file URL of a local path, byte for byte: names that are not valid UTF-8 keep
// their bytes, percent-encoded. Empty for a path that is not absolute.
QUrl SFFolderUrl(const QString& AFolder);

// The opener a copy job uses unless it is given another.
std::shared_ptr<ISFShellOpener> SFCreateDesktopFolderOpener();
