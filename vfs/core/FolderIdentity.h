#pragma once
// A folder its file system names by an identity, whichever way leads to it: a server that
// lists a link to a folder as a plain folder tells which folder it is only so (MLSD's
// unique fact). A walk compares it with the folders it is inside.

#include "foundation/rtl/Interface.h"

#include <QString>

class ICommonFolderIdentity : public virtual IInterface {
 public:
  static constexpr const char* IID = "{2B8E4C1A-7D35-4F60-9C2E-5A1B3D7F8E04}";
  // Two folders of one file system with one identity are one; empty when none is known.
  virtual QString GetIdentity() = 0;
};
using ICommonFolderIdentityPtr = std::shared_ptr<ICommonFolderIdentity>;
