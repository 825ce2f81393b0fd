/*
 * Puts root, host, folder and file classes of the framework over a map of paths. The root owns the
 * server object, a host takes a shared pointer to it when built, and folders reach it through
 * their host. A host keeps one listing cache per user name and a folder keeps a single one; both
 * are filled through the host, where the listing counter and hook act. Operations that the tests
 * don't need answer with a fixed false, 0 or null.
 */
#pragma once
// A small remote file system over an in-memory "server" for the framework tests:
// prefix "mem://", folders and files by host-relative path, with counters and gates
// that let a test see and hold the fills of the listing caches.

#include "remotefs/core/RemoteClientPool.h"
#include "remotefs/core/RemoteFileSystem.h"
#include "remotefs/core/RemoteItemCache.h"

#include <QMap>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>

// Lock guards Entries. The counter is atomic, so a test can read it while another thread lists.
// OnList lies outside the lock, so set it before other threads start listing.
struct TMemServer {
  std::mutex Lock;
  QMap<QString, bool> Entries;  // host-relative path ("/a/b") -> is a folder
  std::atomic<int> Listings{0};
  // Called at the start of each listing (a test may block or raise there).
  std::function<void(const QString& folder)> OnList;
  // Adding an existing path overwrites its kind. Parents aren't created: with "/a/b" alone in the
  // map, listing the top level shows no "a".
  void Add(const QString& path, bool folder) {
    std::lock_guard guard(Lock);
    Entries[path] = folder;
  }
};

class TMemRoot : public TCustomRemoteFileSystem {
 public:
  TMemRoot()
      : TCustomRemoteFileSystem(u'/', QStringLiteral("MemFolders"), QStringLiteral("Mem_Title"),
                                QStringLiteral("Mem Folders"), QStringLiteral("Mem_Description"),
                                QStringLiteral("Folders in memory")) {}
  bool IsMyPrefix(const QString& path) override { return path.startsWith(QStringLiteral("mem://"), Qt::CaseInsensitive); }
  // The test is by interface; the item's own root isn't compared.
  bool IsMyItem(const ICommonFSItemPtr& item) override { return Supports<ICustomRemoteFSCommonItem>(item) != nullptr; }
  ICustomRemoteHostPtr CreateEmptyHost() override;
  QString ExcludeProtocolPrefix(const QString& path) override { return path.mid(6); }

  // Hosts copy this pointer in their constructor, so a server object assigned later would not
  // reach hosts that already exist.
  std::shared_ptr<TMemServer> Server = std::make_shared<TMemServer>();
};

class TMemHost : public TCustomRemoteHost {
 public:
  explicit TMemHost(const std::shared_ptr<TMemRoot>& root) : TCustomRemoteHost(root), FServer(root->Server) {}
  // The caches are built with raw pointers to this host, so they are emptied while it is still
  // whole.
  ~TMemHost() override { FCaches.Empty(); }

  QString GetFullName() override { return QStringLiteral("mem://") + FShortName; }
  ICommonFSItemPtr GetItemByShortName(const QString& name) override;
  void FillItemsByMask(const QString& include, const QString& exclude, bool maskContainers,
                       TUTF8NamedInterfaceList& target, const ICommonFSEnumerateItemsProgressPtr& progress,
                       bool raiseErrors) override;
  ICommonFSItemPtr GetItemByRelativeName(const QString& relativePath) override;
  void Dispose() override { FCaches.Empty(); }
  // Nothing is really connected; the pool test reads the counter to see how often the host was
  // asked.
  void EnsureConnected() override { ++Connects; }
  void EnsureDisconnected() override { ++Disconnects; }
  void FillFolderItemsByMask(const QString& relativePath, const QString&, const QString&, bool,
                             TUTF8NamedInterfaceList& target, const ICommonFSEnumerateItemsProgressPtr&, bool,
                             const std::shared_ptr<TCustomRemoteContainer>& parent) override;
  void ReleaseCaches() override { FCaches.Empty(); }

  ICommonFSItemPtr MakeItem(const QString& path, bool folder);
  // The key is the current user name, so a change of login switches to another cache.
  std::shared_ptr<TRemoteItemCache> TopCache() { return FCaches.GetCache(GetUsername()); }

  std::atomic<int> Connects{0};
  std::atomic<int> Disconnects{0};

 private:
  // Works once a shared_ptr owns the host; in the constructor shared_from_this would throw.
  std::shared_ptr<TMemHost> Self() { return std::dynamic_pointer_cast<TMemHost>(shared_from_this()); }
  std::shared_ptr<TMemServer> FServer;
  TRemoteItemCacheList FCaches{this, this};
};

class TMemFolder : public TCustomRemoteFolder {
 public:
  TMemFolder(const std::shared_ptr<TMemHost>& host, const QString& parentFullName, const QString& name);
  ~TMemFolder() override;
  QString GetFullName() override { return FFullName; }
  ICommonFSItemPtr GetItemByShortName(const QString& name) override;
  void FillItemsByMask(const QString&, const QString&, bool, TUTF8NamedInterfaceList& target,
                       const ICommonFSEnumerateItemsProgressPtr&, bool) override;
  // All three times get one fixed value. The count lets a test prove that the framework keeps the
  // answer instead of asking again.
  void GetGMTTimes(TDateTime& creation, TDateTime& lastAccess, TDateTime& lastWrite) override {
    ++TimeQueries;
    creation = lastAccess = lastWrite = 45000.5;
  }
  bool Delete() override { return false; }
  bool Rename(const QString&) override { return false; }
  quint32 SetFlags(quint32, quint32) override { return 0; }
  quint32 GetFlags() override { return 0; }
  bool SetLastDateTimeGMTOfItem(const QString&, TDateTime) override { return false; }
  bool CreateFolderByShortName(const QString& name) override;
  IStreamPtr CreateFileStreamByShortName(const QString&) override { return nullptr; }

  // The folder owns the cache, so the reference is valid no longer than the folder.
  TRemoteItemCache& Cache() { return *FCache; }
  int TimeQueries = 0;

 private:
  std::unique_ptr<TRemoteItemCache> FCache;
};

class TMemFile : public TCustomRemoteFile {
 public:
  TMemFile(const std::shared_ptr<TCustomRemoteContainer>& parent, const QString& parentFullName, const QString& name)
      : TCustomRemoteFile(parent, name), FParentFullName(parentFullName) {
    // A fixed size, which the size column test expects to see as "3".
    FSize = 3;
  }
  QString GetFullName() override { return FParentFullName + u'/' + FShortName; }
  // A file holds its parent's full name as text, and its full name is built from that instead of
  // from a parent object.
  ICommonContainerFSItemPtr GetParent() override { return nullptr; }
  ICommonFileSystemPtr GetFileSystem() override { return RemoteHost()->Root(); }
  void GetGMTTimes(TDateTime& c, TDateTime& a, TDateTime& w) override { c = a = w = 45000; }
  bool Delete() override { return false; }
  bool Rename(const QString&) override { return false; }
  quint32 SetFlags(quint32, quint32) override { return 0; }
  quint32 GetFlags() override { return 0; }
  qint64 GetSize() override { return FSize; }
  IStreamPtr GetStream(bool) override { return nullptr; }

 private:
  QString FParentFullName;
};

// Makes the root, registers nothing: tests reach it directly.
std::shared_ptr<TMemRoot> MakeMemRoot();
