#pragma once
// Where registration writes: the key store and the folders the file managers read
// their actions from. A user registers into their own folders; root, with its own home,
// registers for every user in the system folders (Nautilus has none: its scripts are
// per user only). A registration session records every folder it had to create, so
// unregistering removes exactly what registering added.

#include "foundation/platform/NamedObjects.h"
#include "shellext/registration/KeyStore.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

#include <sys/types.h>

struct TRegistrationPlaces {
  bool SystemWide = false;
  QString KeyStoreFile;
  QString DolphinFolder;   // service menus
  QString NautilusFolder;  // scripts; empty when there is none
  QString NemoFolder;      // actions
  QString ThunarUcaFile;   // custom actions
  // The system's custom actions a new per-user file starts from (Thunar reads only one).
  QString ThunarSeedFile;
};

TRegistrationPlaces SFRegistrationPlaces();
// The key stores a host reads, the user's first.
QStringList SFKeyStoreFiles();

// How long a registration waits for another one of the same user to end (two installs
// at once): each reads and writes the same key store and action files.
inline constexpr std::uint32_t kRegistrationWaitMs = 60000;

class TRegistrationSession {
 public:
  // Waits for any other session of the user to end first; raises when it does not end
  // within the time.
  explicit TRegistrationSession(TRegistrationPlaces APlaces, std::uint32_t AWaitMs = kRegistrationWaitMs);
  ~TRegistrationSession();
  TRegistrationSession(const TRegistrationSession&) = delete;
  TRegistrationSession& operator=(const TRegistrationSession&) = delete;

  // The session in progress (registration hooks reach it here), or null.
  static TRegistrationSession* Current();

  const TRegistrationPlaces& Places() const { return FPlaces; }
  TKeyStore& Keys() { return FKeys; }

  // Raises when registering here would leave root's files in another user's folders.
  void CheckPlacesForRegistration() const;

  // Creates the folder and its missing parents (0755 whatever the umask when
  // registering for everyone), recording each one made.
  void ForceFolder(const QString& AFolder);
  // A flag kept with the registration (e.g. that a file was created, not edited).
  void SetMark(const QString& AName, bool AValue);
  bool Mark(const QString& AName) const;
  // A text kept with the registration; empty when there is none.
  QString RecordValue(const QString& AName) const;
  void SetRecordValue(const QString& AName, const QString& AValue);

  // Writes a file (its folder made first) and sets its mode; a file that was there is
  // kept for Rollback.
  void WriteFile(const QString& APath, const QByteArray& AData, mode_t AMode);
  // Rewrites an existing file in place of itself: same mode, and through a link to the
  // file it points to.
  void RewriteFile(const QString& APath, const QByteArray& AData);
  void RemoveFile(const QString& APath);
  // Something registration left alone, told to the user when it is done.
  void Note(const QString& AText) { FNotes.append(AText); }
  const QStringList& Notes() const { return FNotes; }
  // A step that failed on its own: the rest goes on, and the whole reports failure
  // without taking back what the other steps did.
  void Fail(const QString& AText) { FFailures.append(AText); }
  const QStringList& Failures() const { return FFailures; }
  // A record value unregistration keeps, for a step that could not be undone yet.
  void KeepRecordValue(const QString& AName) { FKeptValues.append(AName); }

  // Registering: saves the key store. Unregistering: drops the record, saves (or
  // removes) the key store, then removes the recorded folders that are empty.
  void Finish(bool ARegistered);
  // Takes back every file and folder this session wrote or removed, newest first.
  void Rollback() noexcept;

 private:
  struct TUndo {
    QString Path;
    bool Folder = false;
    bool Existed = false;
    QByteArray Data;
    mode_t Mode = 0;
  };
  void Keep(const QString& APath);

  std::optional<TNamedMutex> FLock;
  TRegistrationPlaces FPlaces;
  TKeyStore FKeys;
  std::vector<TUndo> FUndo;
  QStringList FNotes;
  QStringList FFailures;
  QStringList FKeptValues;
};

// The record of the registration in the key store.
inline constexpr const char* kRegistrationRecordKey = "Software\\Orvane\\Steadfile\\ShellExtension";
