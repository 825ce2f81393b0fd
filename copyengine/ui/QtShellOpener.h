#pragma once
// Opens a folder in the desktop's file manager through the desktop's URL handler.
// Main thread.

#include "copyengine/job/CopyJobPorts.h"

#include <QUrl>

#include <memory>

class TQtShellOpener : public ISFShellOpener {
 public:
  void Explore(const QString& AFolder) override;
  // The file URL of a local path, byte for byte: names that are not valid UTF-8 keep
  // their bytes, percent-encoded.
  static QUrl FolderUrl(const QString& AFolder);
};

// The opener the windows use unless a test gives them another.
std::shared_ptr<ISFShellOpener> SFCreateDesktopShellOpener();
