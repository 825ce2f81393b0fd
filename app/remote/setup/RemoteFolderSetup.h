#pragma once
// What the setup forms of remote folders do, without widgets: read a connection's
// (host's) values through the host-options interfaces, write them back, and test a
// connection with typed values. Each kind of remote folder (FTP, Quillmere) supplies
// its prefix, its defaults, its own options and its connection test.

#include "remotefs/core/RemoteInterfaces.h"

#include <QString>

#include <memory>

// Ports outside this range make a connection no file system can reach.
inline constexpr int kMinPort = 1;
inline constexpr int kMaxPort = 65535;
inline constexpr int kMinTimeoutSecs = 1;
inline constexpr int kMaxTimeoutSecs = 600;

struct TRemoteFolderValues {
  QString Title;
  QString Host;
  int Port = 0;
  int TimeoutSecs = 0;
  QString Username;
  QString Password;
  bool UseSSL = false;
  bool ActiveFTP = false;
  bool ContextCredentials = false;
};

class TRemoteFolderKind {
 public:
  virtual ~TRemoteFolderKind() = default;
  // The file system's prefix, "ftp://" for example.
  virtual QString Prefix() const = 0;
  // The unit name its texts are translated under, "UFTPFolderSetup" for example.
  virtual QString TextKeyPrefix() const = 0;
  // The values of a new connection.
  virtual TRemoteFolderValues Defaults() const = 0;
  // True when the host is of this kind; then its own options are read into the values.
  virtual bool ReadOwn(const ICustomRemoteHostOptionsPtr& AHost, TRemoteFolderValues& AValues) const = 0;
  // Writes its own options; false when the host is not of this kind.
  virtual bool WriteOwn(const ICustomRemoteHostOptionsPtr& AHost, const TRemoteFolderValues& AValues) const = 0;
  // Connects with the values (the credentials already resolved); raises on failure.
  // Main thread; bounded by the values' time-out.
  virtual void CheckConnection(const TRemoteFolderValues& AValues) = 0;
};

class TRemoteFolderSetup {
 public:
  explicit TRemoteFolderSetup(std::unique_ptr<TRemoteFolderKind> AKind) : FKind(std::move(AKind)) {}

  // The values of the host of that full name, or the defaults for an empty name or an
  // item that is no host of this kind. Remembers the name for Save.
  TRemoteFolderValues Load(const QString& AFullItemPath);
  // Stores the values in the loaded host, or in a new one when none was loaded.
  // ECheckError "Not a host" when the loaded name is no longer a host of this kind, or
  // when a port or time-out lies outside its range.
  void Save(const TRemoteFolderValues& AValues);
  // Tests a connection with the values, asking the credentials source for user and
  // password when they come from the context. The text to show: the success text or
  // the error's message, each followed by "Check again.".
  QString CheckConnection(const TRemoteFolderValues& AValues);

  const QString& FullItemPath() const { return FFullItemPath; }
  TRemoteFolderKind& Kind() { return *FKind; }

 private:
  std::unique_ptr<TRemoteFolderKind> FKind;
  QString FFullItemPath;
};
