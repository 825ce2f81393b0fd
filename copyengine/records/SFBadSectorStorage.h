#pragma once
// Where the ".SFBadData" record of a damaged target lives: a file in the common users
// folder (see foundation/ipc/CommonUserFolderClient.h) named after the target's full path.
// A name that would be too long for the file system gets a GUID name instead, paired
// with the target in an association list shared by every process of the user and
// guarded by a named mutex. Entries of that list are never removed, so a target keeps
// its GUID name for good.

#include "copyengine/records/CopyRecord.h"

#include "foundation/platform/NamedObjects.h"
#include "foundation/text/HashedStringList.h"

#include <QString>

inline constexpr char kSFCopyInfoPersistentStorageMutexName[] =
    "SFCopyInfoPersistentStorageMutexName502AEE44E247486094A34967389C93AC";

// Relative names handed to the common-users-folder client.
inline constexpr char kSFBadSectorsInFilesFolder[] = "Steadfile/BadSectorsInFiles/";
inline constexpr char kSFBadSectorsInLongFilePathFilesFolder[] = "Steadfile/BadSectorsInLongFilePathFiles/";
inline constexpr char kSFBadSectorsAssociationsList[] = "Steadfile/SFBadSectorsAssociations.list";
inline constexpr char kSFBadDataExtension[] = ".SFBadData";

class TSFCopyInfoPersistentStorage : public TSFCopyInfoStorage {
 public:
  TSFCopyInfoPersistentStorage();
  ~TSFCopyInfoPersistentStorage() override;
  TSFCopyInfoPersistentStorage(const TSFCopyInfoPersistentStorage&) = delete;
  TSFCopyInfoPersistentStorage& operator=(const TSFCopyInfoPersistentStorage&) = delete;

  // The client-relative name of the target's info file. A target whose normal name is
  // too long is looked up in the association list; without an entry the result is
  // empty unless ACreateAssociationIfNotExists, which adds one with a new GUID name.
  QString MakeBadInfoFileNameForBadFile(const QString& ABadFile, bool ACreateAssociationIfNotExists) override;
  bool InfoForFileExists(const QString& ABadFile) override;
  // One listing of each record folder, and one read of the association list when a
  // long-path target is asked about. A folder that cannot be listed, or a list that
  // cannot be read, leaves its targets to InfoForFileExists, with its errors.
  std::unique_ptr<TSFInfoPresence> InfoPresence() override;
  // Deletes the info file only; an association entry stays.
  void DeleteInfoForFile(const QString& ABadFile) override;
  // Writes the stream from its position to its end, replacing the file atomically.
  void SaveInfoForBadFile(TStream& AInfo, const QString& ABadFile) override;
  // Appends the whole info file at the stream's position.
  void LoadInfoForBadFile(TStream& AInfo, const QString& ABadFile) override;

  // The normal relative name, and whether it must give way to a GUID name.
  static QString NormalInfoFileName(const QString& ABadFile);
  static bool NeedsLongPathForm(const QString& ANormalInfoFileName);
  // The same, given where the normal name resolves to.
  static bool NeedsLongPathForm(const QString& ANormalInfoFileName, const QString& AResolvedPath);

  // The association list's key for a target. Paths holding '=', CR, LF or '\' would
  // break the list's "name=value" lines or be ambiguous, so those characters become
  // '\' plus two hex digits; any other path is its own key, as in lists written
  // without this escape.
  static QString AssociationKey(const QString& ABadFile);

 private:
  class TPresence;

  // Under FPersistentLock.
  void ReloadAssociations();
  void SaveAssociations();

  TNamedMutex FPersistentLock;
  TUTF8RTHashedStringList FInfoAssociations;
};
