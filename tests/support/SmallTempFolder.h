#pragma once
// A small memory file system (tmpfs) mounted on a folder while the object lives, to
// fill a disk for real. Mounting takes the right to mount; without it Mounted() is false
// and Error() says why, so the cases that need one are skipped.

#include "foundation/rtl/PathCodec.h"

#include <QByteArray>
#include <QDir>
#include <QString>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>

class SmallTempFolder {
 public:
  // ASize as the mount option takes it ("1m", "256k").
  explicit SmallTempFolder(const QString& AFolder, const char* ASize = "1m") : FFolder(PathCodec::Encode(AFolder)) {
    QDir().mkpath(AFolder);
    const std::string options = std::string("size=") + ASize;
    if (::mount("tmpfs", FFolder.constData(), "tmpfs", 0, options.c_str()) == 0)
      FMounted = true;
    else
      FError = std::strerror(errno);
  }
  ~SmallTempFolder() {
    if (FMounted) ::umount2(FFolder.constData(), MNT_DETACH);
  }
  SmallTempFolder(const SmallTempFolder&) = delete;
  SmallTempFolder& operator=(const SmallTempFolder&) = delete;
  bool Mounted() const { return FMounted; }
  const std::string& Error() const { return FError; }

 private:
  QByteArray FFolder;
  bool FMounted = false;
  std::string FError;
};
