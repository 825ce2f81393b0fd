#include "app/settings/LocalFiles.h"

#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"

#include <sys/stat.h>

#include <cerrno>

bool SFIsFileAt(const QString& APath) {
  struct stat st {};
  return !APath.isEmpty() && ::stat(PathCodec::Encode(APath).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

bool SFIsFolderAt(const QString& APath) {
  struct stat st {};
  return !APath.isEmpty() && ::stat(PathCodec::Encode(APath).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

void SFForceFolder(const QString& AFolder) {
  const QByteArray path = PathCodec::Encode(AFolder);
  for (qsizetype i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    const QByteArray part = path.left(i);
    if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST)
      throw EOSError(errno, QStringLiteral("Cannot create folder \"%1\"").arg(PathCodec::Decode(part)));
  }
}
