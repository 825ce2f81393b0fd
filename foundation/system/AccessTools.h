#pragma once
// Access lists for named objects, the computer name, and the escape that turns a
// full path into one file name.
//
// Named objects are per user (see platform/NamedObjects.h), so an access list comes
// down to owner-only file modes: a built list yields the security attributes that
// object-creation calls take, and its text is kept for callers that show or compare it.

#include "foundation/platform/NamedObjects.h"

#include <QString>

#include <cstdint>
#include <memory>

// Denies anonymous logons and restricted code; allows local and interactive users, the
// creator owner and the system account, inherited by children.
inline const char kRegisteredUsersFileAccessDACL[] =
    "D:(D;OICI;GA;;;S-1-5-7)(A;OICI;GA;;;S-1-2-0)(A;OICI;GA;;;S-1-3-0)(A;OICI;GA;;;S-1-5-18)"
    "(A;OICI;GA;;;S-1-5-4)(D;OICI;GA;;;S-1-5-12)";

class TDACLBuilder {
 public:
  TDACLBuilder() = default;
  ~TDACLBuilder() { FreeDACL(); }
  TDACLBuilder(const TDACLBuilder&) = delete;
  TDACLBuilder& operator=(const TDACLBuilder&) = delete;

  // Replaces what is held with the attributes of `ADACLText`. Text that is not a
  // well-formed access list fails the assertion "Failed to build security access
  // descriptor: ..." and leaves a record without a descriptor.
  void BuildNewDACL(const QString& ADACLText);
  void BuildRegisteredUsersFileAccessDACL();
  void FreeDACL();
  // Access lists of files do not exist here: both raise ENotSupported.
  void LoadDACLForPath(const QString& APath);
  void ApplyToPath(const QString& APath);

  // The record to pass to object-creation calls; null when none is held.
  const TSecurityAttributes* DACLPointer() const { return FDACLPointer.get(); }
  // True when the record holds a descriptor built from DACLText.
  bool HasDescriptor() const { return FHasDescriptor; }
  const QString& DACLText() const { return FDACLText; }

 private:
  std::unique_ptr<TSecurityAttributes> FDACLPointer;
  bool FHasDescriptor = false;
  QString FDACLText;
};

// The host name. `AFormat` selects a name form on systems that have several; there is
// one here, so every format gives it. EOSError when it cannot be read.
QString GetLocalComputerName(std::uint8_t AFormat = 0);

// Escapes a full path into one file name: control bytes and " / : < > \ | ~ become
// "~" plus two upper-case hex digits; every other byte (UTF-8 and undecodable bytes
// alike) stays. Stored bad-sector records are found again by these names, so the
// mapping must never change.
QString EncodePathAsFileName(const QString& APath);
// The same name in bytes, from the path's bytes, appended to AOut: for a caller that
// looks many names up in a folder listing.
void AppendPathBytesAsFileName(const QByteArray& APathBytes, QByteArray& AOut);
