#pragma once
// One named shared segment holding one zero-terminated text at offset 0: the carrier
// of the interprocess instruction channel and of a command handed from the shell
// extension to the main program. Processes sharing a segment coordinate themselves.

#include "foundation/platform/NamedObjects.h"
#include "foundation/system/AccessTools.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class TGlobalShareMem {
 public:
  TGlobalShareMem() = default;
  ~TGlobalShareMem();
  TGlobalShareMem(const TGlobalShareMem&) = delete;
  TGlobalShareMem& operator=(const TGlobalShareMem&) = delete;

  // Creates the segment, or takes the existing one of that name. Fails with
  // "File Mapping already assigned" while one is held, and with
  // "File Mapping creation (size N bytes) failed." when it cannot be made.
  void CreateNewMapping(const QString& AMappingName, std::int32_t AMemSize);
  // Opens an existing segment; EOSError when there is none. The size is the caller's;
  // views check it against the segment so a wrong size cannot fault.
  void OpenExistingMapping(const QString& AMappingName, std::int32_t AMapSize);
  void CloseMapping();

  // A view of MemSize bytes held until UnLockMem.
  void* LockMem();
  void UnLockMem();

  // The text before the first zero byte (at most MemSize bytes).
  QByteArray GetAsString() const;
  // Stores the text and a zero byte; a text of MemSize bytes or more is refused.
  void SetAsString(const QByteArray& Value);
  QString GetAsWideString() const;
  void SetAsWideString(const QString& Value);

  std::int32_t MemSize() const { return FMemSize; }
  // The segment, or null while none is held.
  const TNamedSharedMemory* MemFileHandle() const { return FMemFileHandle ? &*FMemFileHandle : nullptr; }
  void* Buffer() const { return FBuffer.Data(); }
  const QString& MappingName() const { return FMappingName; }
  TDACLBuilder& Security() { return FSecurity; }

 private:
  TSharedView MapView() const;

  TSharedView FBuffer;
  std::optional<TNamedSharedMemory> FMemFileHandle;
  std::int32_t FMemSize = 0;
  QString FMappingName;
  TDACLBuilder FSecurity;
};

// Command hand-over from the shell extension to the main program.
// "Mapping" followed by a new GUID in registry form ("{8-4-4-4-12}", upper case).
QString NewHandOverMappingName();
// A new segment under a new hand-over name holding `text`, sized its UTF-8 length
// plus 1 plus `extraBytes`. The writer keeps it while it may still be read.
std::unique_ptr<TGlobalShareMem> StartHandOver(const QString& text, int extraBytes = 0);
// "Cmd=MemCmd MemFileName=<name> MemFileSize=<size>" for the main program's command line.
QString HandOverArguments(const TGlobalShareMem& mem);
// The main program's side: opens the named segment, reads its text and removes it, so
// hand-overs do not pile up after their short-lived writers. Only hand-over names
// are taken (ECheckError otherwise): the command line must not remove other segments.
QString TakeHandOverText(const QString& AMappingName, std::int32_t AMapSize);
