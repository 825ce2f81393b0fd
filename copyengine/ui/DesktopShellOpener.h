#pragma once
// Opens folders with the desktop's file manager. No shell is involved: the folder
// goes to the desktop as a file URL built from the name's bytes, so names that are
// not valid UTF-8 survive.

#include "copyengine/CopyJobPorts.h"

#include <memory>

std::shared_ptr<ISFShellOpener> SFCreateDesktopShellOpener();
