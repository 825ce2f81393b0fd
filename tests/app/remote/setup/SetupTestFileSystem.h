#pragma once
// A remote file system for the setup tests: its hosts live in its settings file like
// every remote file system's, and it has one option of its own (UseSSL) that only
// its own kind of form writes. Nothing is ever connected.

#include "app/remote/setup/RemoteFolderSetup.h"
#include "remotefs/core/RemoteFileSystem.h"

class TSetupTestRoot : public TCustomRemoteFileSystem {
 public:
  // APrefix without "://", e.g. "setuptest".
  TSetupTestRoot(const QString& APrefix, const QString& ACaption, const QString& ADescription);
  bool IsMyPrefix(const QString& path) override;
  bool IsMyItem(const ICommonFSItemPtr& item) override { return Supports<ICustomRemoteFSCommonItem>(item) != nullptr; }
  ICustomRemoteHostPtr CreateEmptyHost() override;
  QString ExcludeProtocolPrefix(const QString& path) override { return path.mid(FPrefix.size() + 3); }
  const QString& Prefix() const { return FPrefix; }

 private:
  QString FPrefix;
};

class TSetupTestHost : public TCustomRemoteHost {
 public:
  explicit TSetupTestHost(const std::shared_ptr<TSetupTestRoot>& root);
  ~TSetupTestHost() override;
  QString GetFullName() override;
  ICommonFSItemPtr GetItemByShortName(const QString&) override { return nullptr; }
  void FillItemsByMask(const QString&, const QString&, bool, TUTF8NamedInterfaceList&,
                       const ICommonFSEnumerateItemsProgressPtr&, bool) override {}
  ICommonFSItemPtr GetItemByRelativeName(const QString& relativePath) override;
  void Dispose() override {}
  void EnsureConnected() override {}
  void EnsureDisconnected() override {}
  void FillFolderItemsByMask(const QString&, const QString&, const QString&, bool, TUTF8NamedInterfaceList&,
                             const ICommonFSEnumerateItemsProgressPtr&, bool,
                             const std::shared_ptr<TCustomRemoteContainer>&) override {}
  // UseSSL travels in the settings file with the rest.
  void Personalize(const ICommonOptionsPtr& options, const QString& sectionName) override;
  void SaveSettings() override;
  bool UseSSL = false;

 private:
  QString FPrefix;
};

// The form kind of the test file system; its connection test answers as told.
class TSetupTestKind : public TRemoteFolderKind {
 public:
  explicit TSetupTestKind(const QString& APrefix) : FPrefix(APrefix) {}
  QString Prefix() const override { return FPrefix + QStringLiteral("://"); }
  QString TextKeyPrefix() const override { return QStringLiteral("USetupTestFolder"); }
  TRemoteFolderValues Defaults() const override;
  bool ReadOwn(const ICustomRemoteHostOptionsPtr& AHost, TRemoteFolderValues& AValues) const override;
  bool WriteOwn(const ICustomRemoteHostOptionsPtr& AHost, const TRemoteFolderValues& AValues) const override;
  void CheckConnection(const TRemoteFolderValues& AValues) override;

  // Empty: the test passes; otherwise it fails with this message.
  static inline QString FailWith;
  // The values the last test connected with.
  static inline TRemoteFolderValues LastChecked;

 private:
  QString FPrefix;
};

// Registers the two test roots once and points their settings at the current user's
// folder; each call starts both with no hosts.
void ResetSetupTestFileSystems();
