#pragma once
// Where registration writes: the key store and the folders the file managers read
// their actions from. A user registers into their own folders; root, with its own home,
// registers for every user in the system folders (Nautilus has none: its scripts are
// per user only). A registration session records every folder it had to create, so
// unregistering removes exactly what registering added.

#include "shellext/registration/KeyStore.h"

#include <QString>
#include <QStringList>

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

class TRegistrationSession {
 public:
  explicit TRegistrationSession(TRegistrationPlaces APlaces);
  ~TRegistrationSession();
  TRegistrationSession(const TRegistrationSession&) = delete;
  TRegistrationSession& operator=(const TRegistrationSession&) = delete;

  // The session in progress (registration hooks reach it here), or null.
  static TRegistrationSession* Current();

  const TRegistrationPlaces& Places() const { return FPlaces; }
  TKeyStore& Keys() { return FKeys; }

  // Creates the folder and its missing parents (0755), recording each one made.
  void ForceFolder(const QString& AFolder);
  // A flag kept with the registration (e.g. that a file was created, not edited).
  void SetMark(const QString& AName, bool AValue);
  bool Mark(const QString& AName) const;

  // Registering: saves the key store. Unregistering: drops the record, saves (or
  // removes) the key store, then removes the recorded folders that are empty.
  void Finish(bool ARegistered);

 private:
  TRegistrationPlaces FPlaces;
  TKeyStore FKeys;
};

// The record of the registration in the key store.
inline constexpr const char* kRegistrationRecordKey = "Software\\Orvane\\Steadfile\\ShellExtension";
