#pragma once
// FTP servers in the path namespace under "ftp://<host>:<port>/<path>". The root
// lists the endpoints of its settings file (short name "FTPFolders"); each endpoint
// holds a template connection (a login check), a per-user pool of connections and
// the per-user listing caches of its top level. Folders cache their own listing.
//
// Every command runs on a pooled connection given back afterwards; a connection
// given back while an error passes is closed. Names the server lists are checked
// before they become items: "", ".", "..", and names holding '/', NUL, CR or LF are
// skipped with a log line.

#include "remotefs/core/RemoteClientPool.h"
#include "remotefs/core/RemoteFileSystem.h"
#include "remotefs/core/RemoteHostPolicy.h"
#include "remotefs/core/RemoteItemCache.h"
#include "remotefs/ftp/client/FtpClient.h"
#include "vfs/core/FolderIdentity.h"

#include <QHash>

#include <functional>
#include <memory>
#include <mutex>

class TFTPFSHost;
class TFileSystemCache;

class IFTPFSCommonItem : public virtual ICustomRemoteFSCommonItem {
 public:
  static constexpr const char* IID = "{65E8704A-28BE-4B42-858A-B6543477F388}";
  // The path the server understands, "/" first.
  virtual QString GetHostRelativePath() = 0;
};

class IFTPFSFileSystem : public virtual ICommonFileSystem {
 public:
  static constexpr const char* IID = "{033BD384-7AFC-4491-8D74-DF830DA97AC7}";
};

// One pooled connection.
class IIdFTPClient : public virtual IInterface {
 public:
  static constexpr const char* IID = "{4D33AA4D-FFAF-4FBA-999C-071919E09689}";
  virtual TFtpClient& Client() = 0;
};
using IIdFTPClientPtr = std::shared_ptr<IIdFTPClient>;

class TIIdFTPClient : public TCountedInterfacedObject, public IIdFTPClient {
 public:
  explicit TIIdFTPClient(std::unique_ptr<TFtpClient> client = nullptr)
      : FClient(client ? std::move(client) : std::make_unique<TFtpClient>()) {}
  TFtpClient& Client() override { return *FClient; }

 private:
  std::unique_ptr<TFtpClient> FClient;
};

class TFTPClientPool : public TTemplateRemoteClientPool<IIdFTPClient> {
 public:
  explicit TFTPClientPool(TFTPFSHost* host);
  ~TFTPClientPool() override { Stop(); }

  // A connection that answered within this time is handed out without a NOOP.
  static constexpr qint64 kFreshConnectionMs = 1000;

 protected:
  TClientPtr CreateClientItem() override;
  // Connects it, or checks a connected one that has been quiet for a while with NOOP
  // and reconnects when that fails.
  void EnsureClientConnected(const TClientPtr& client) override;
  // Nothing: on FTP every error closes the connection.
  void ExceptionOccured(std::exception_ptr, bool&) override {}
};

class IFTPFSHost : public virtual ICustomRemoteHost {
 public:
  static constexpr const char* IID = "{A8CFCE63-EBDB-45B8-A345-2722D6269AB9}";
  virtual std::unique_ptr<TFtpClient> CreateNewConnection() = 0;
  virtual TFTPClientPool& GetClientPool() = 0;
};

class IFTPFSHostOptions : public virtual ICustomRemoteHostOptions {
 public:
  static constexpr const char* IID = "{2704FB1C-AD23-43E4-B6E9-037201323DFB}";
  virtual bool GetUseSSL() = 0;
  virtual void SetUseSSL(bool value) = 0;
  virtual bool GetActiveFTP() = 0;
  virtual void SetActiveFTP(bool value) = 0;
};
using IFTPFSHostOptionsPtr = std::shared_ptr<IFTPFSHostOptions>;

class IFTPFSContainerItem : public virtual ICustomRemoteContainerItem {
 public:
  static constexpr const char* IID = "{FAA93210-AB84-4A6F-9AC5-2C085B1BA0E4}";
};

class IFTPFSFolderFSItem : public virtual ICustomRemoteFolderFSItem {
 public:
  static constexpr const char* IID = "{33B17263-8A97-41FD-9A57-7DC7F9636A49}";
  virtual std::shared_ptr<TFTPFSHost> GetHost() = 0;
};

class IFTPFSFileItem : public virtual ICustomRemoteFileFSItem {
 public:
  static constexpr const char* IID = "{9F51E627-E625-4D84-9874-C6A391D4EBDD}";
};

class IFTPFSFileStream : public virtual ICustomRemoteStream {
 public:
  static constexpr const char* IID = "{DB5BF6D4-777A-43E8-B304-6E35823F3024}";
};

class TFTPFSFileSystem : public TCustomRemoteFileSystem, public virtual IFTPFSCommonItem, public virtual IFTPFSFileSystem {
 public:
  static const QString kPrefix;  // "ftp://"
  TFTPFSFileSystem();
  static std::shared_ptr<TFTPFSFileSystem> Create() { return std::make_shared<TFTPFSFileSystem>(); }

  bool IsMyPrefix(const QString& path) override;
  bool IsMyItem(const ICommonFSItemPtr& item) override;
  QString ExcludeProtocolPrefix(const QString& path) override { return path.mid(6); }
  ICustomRemoteHostPtr CreateEmptyHost() override;
  // The file-system manager.
  ICommonContainerFSItemPtr GetParent() override;
  QString GetHostRelativePath() override { throw ENotSupported(); }
};

// The FTP listing cache of one folder or of a host's top level for one user.
using TFTPItemCache = TRemoteItemCache;

class TFTPItemCacheList : public TRemoteItemCacheList {
 public:
  using TRemoteItemCacheList::TRemoteItemCacheList;
};

class TFTPFSHost : public TCustomRemoteHost,
                   public virtual IFTPFSHostOptions,
                   public virtual IFTPFSCommonItem,
                   public virtual IFTPFSHost,
                   public virtual IFTPFSContainerItem,
                   public virtual ICommonFolderMaker,
                   public virtual ICommonFolderLocation {
 public:
  explicit TFTPFSHost(const std::shared_ptr<TFTPFSFileSystem>& root);
  // A folder at the server's top level (a copy target that does not exist yet).
  bool CreateFolderByShortName(const QString& shortName) override;
  ~TFTPFSHost() override;

  QString GetFullName() override { return TFTPFSFileSystem::kPrefix + FShortName; }
  QString GetLocation() override { return GetFullName(); }
  QString GetHostRelativePath() override { return QStringLiteral("/"); }
  // The base result with "/" in front.
  QString GetRelativePath(const QString& fullPath) override;
  ICommonFSItemPtr GetItemByShortName(const QString& shortName) override;
  void FillItemsByMask(const QString& includeMask, const QString& excludeMask, bool maskContainers,
                       TUTF8NamedInterfaceList& target, const ICommonFSEnumerateItemsProgressPtr& progress,
                       bool raiseErrors) override;
  ICommonFSItemPtr GetItemByRelativeName(const QString& relativePath) override;
  void FillFolderItemsByMask(const QString& relativePath, const QString& includeMask, const QString& excludeMask,
                             bool maskContainers, TUTF8NamedInterfaceList& target,
                             const ICommonFSEnumerateItemsProgressPtr& progress, bool raiseErrors,
                             const std::shared_ptr<TCustomRemoteContainer>& parentContainer) override;
  void Personalize(const ICommonOptionsPtr& options, const QString& sectionName) override;
  void SaveSettings() override;
  void EnsureConnected() override;
  void EnsureDisconnected() override;
  void Dispose() override;
  void ReleaseCaches() override { FItemCaches.Empty(); }
  std::shared_ptr<TCustomRemoteContainer> CloneNoCache(const std::shared_ptr<TCustomRemoteContainer>& target) override;

  bool GetUseSSL() override { return FUseSSL; }
  void SetUseSSL(bool value) override;
  bool GetActiveFTP() override { return FActiveFTP; }
  void SetActiveFTP(bool value) override;

  std::unique_ptr<TFtpClient> CreateNewConnection() override;
  TFTPClientPool& GetClientPool() override { return *FClientPool; }

  std::shared_ptr<TFTPFSHost> Self() { return std::dynamic_pointer_cast<TFTPFSHost>(shared_from_this()); }
  // Makes the item of a listing entry; nil for kinds that are no file or folder and
  // for names that must not become items. timeFromServer: the entry's time came from
  // LIST while the server has MDTM, so the file asks MDTM for the exact one.
  // realFolder: where the listed folder really lies on the server, when a link on the
  // way there tells it (empty: where its path says).
  ICommonFSItemPtr MakeItem(const TFtpListEntry& entry, const QString& parentFolderFullName,
                            bool timeFromServer = false, const QString& realFolder = QString());
  // A symbolic link in a listing of the directory becomes what the server serves through
  // it: a folder when the server changes into it, else a file of the size SIZE gives
  // (unknown when it gives none). The size a listing shows for a link is its own.
  // A link's relative text leads from realDirectory, where the directory really lies
  // (empty: the directory's own path).
  void ResolveLink(TFtpClient& client, const QString& directory, TFtpListEntry& entry,
                   const QString& realDirectory = QString());
  void ResolveLinks(TFtpClient& client, const QString& directory, std::vector<TFtpListEntry>& entries,
                    const QString& realDirectory = QString());

  // Connects a client (new or dropped), pausing longer after each failure in a row and
  // refusing at once while too many failed, or since the server let a whole exchange's
  // deadline pass: a server that answers 421 or refuses logins is not hammered, and one
  // that trickles does not get its deadline again for every file and reconnect.
  void ConnectPaced(TFtpClient& client);
  // Raises what ConnectPaced would while the server is refused, without taking the probe
  // of the period: a file not tried then ends with that reason, before anything is made.
  void CheckNotPaused();
  // Health of this server's connections (see TFtpClient::SetHealthHook).
  void NoteHealth(TFtpHealth health, const QString& reason = QString());

  // Per-folder listings kept for path lookups, so that looking up each file of a
  // folder does not list the folder again each time. Valid as long as a folder cache;
  // a name they lack is looked for in a fresh listing. Changes made through this host
  // forget the folder's listing (or drop one name); a file written through it updates
  // its own entry instead, so an upload of many files lists their folder once.
  void ForgetListing(const QString& directory);
  // Whether the server may hold that name in the directory already, by the kept listing
  // (or a new one); true when it cannot be told.
  bool MayHold(const QString& directory, const QString& name);
  // A file this host wrote: size bytes (-1: unknown), its time to be asked when needed.
  void NoteWritten(const QString& directory, const QString& name, qint64 size);
  void ForgetListingEntry(const QString& directory, const QString& name);
  // The exact time of a listed file, once asked from the server.
  void NoteExactTime(const QString& directory, const QString& name, TDateTime timeGMT);

  // A file the server ended again and again before its listed size, without progress:
  // where it ends. Kept with the folder's listing whose size it corrects and gone with it
  // (a new listing, a change, its age); a read to the listed end forgets it.
  void NoteShortEnd(const QString& path, qint64 end);
  void ForgetShortEnd(const QString& path);
  bool KnownShortEnd(const QString& path, qint64& end);

  // Attempts in a row that bring no byte before a transfer is given up.
  static constexpr int kMaxBarrenAttempts = TRemoteHostPolicy::kMaxBarrenAttempts;
  static constexpr int kMaxFailuresInRow = TRemoteHostPolicy::kMaxFailuresInRow;

 private:
  struct TListing {
    quint32 Ticks = 0;
    bool TimeFromServer = false;
    bool WrittenHere = false;  // this host wrote files into the folder since it was listed
    QHash<QString, TFtpListEntry> Entries;  // the first file or folder entry of each name
    QHash<QString, qint64> ShortEnds;       // see NoteShortEnd
  };
  // The listing of a directory ("/" or "/a/b"), from the lookup cache (kept set) or the
  // server; false when the server refuses to change into it.
  bool LookupListing(const QString& directory, const std::function<void(const TListing&)>& use,
                     bool* kept = nullptr);
  void StoreListing(const QString& directory, const std::vector<TFtpListEntry>& entries, bool timeFromServer);
  QString ListingKey(const QString& directory);

  bool FUseSSL = false;
  bool FActiveFTP = false;
  // The template connection: configured by Personalize, connected by EnsureConnected.
  // Taken out of its slot while in use, so no lock is held across its round trips.
  std::mutex FTemplateLock;
  std::unique_ptr<TFtpClient> FFTPClient;
  bool FPersonalized = false;
  TFtpSettings FTemplateSettings;
  TFTPItemCacheList FItemCaches{this, this};
  std::unique_ptr<TFTPClientPool> FClientPool;

  std::mutex FListingsLock;
  QHash<QString, TListing> FListings;
  qsizetype FListedEntries = 0;
  // Folders the server would not change into, and when: for a moment that answer stands.
  QHash<QString, quint32> FMissingDirs;

  // Raises the pause in force as the FTP failure it came from; with ATakeProbe a pause
  // that ran out lets this attempt through.
  void ThrowIfPaused(bool ATakeProbe);
  // The server's health by the rules every remote file system shares.
  TRemoteHostPolicy FHealth{QString(), QStringLiteral("connections")};
};

class TFTPFSFolder : public TCustomRemoteFolder,
                     public virtual IFTPFSCommonItem,
                     public virtual IFTPFSFolderFSItem,
                     public virtual IFTPFSContainerItem,
                     public virtual ICommonFolderLocation,
                     public virtual ICommonFolderIdentity {
 public:
  TFTPFSFolder(const std::shared_ptr<TCustomRemoteContainer>& parent, const std::shared_ptr<TFTPFSHost>& host,
               const QString& parentFolderFullName, const QString& shortName, TDateTime creationGMT,
               TDateTime updateGMT, TDateTime lastAccessGMT, quint32 flags);
  ~TFTPFSFolder() override;

  QString GetFullName() override { return FFullName; }
  std::shared_ptr<TFTPFSHost> GetHost() override;
  QString GetHostRelativePath() override;
  ICommonContainerFSItemPtr GetParent() override;
  ICommonFSItemPtr GetItemByShortName(const QString& shortName) override;
  void FillItemsByMask(const QString& includeMask, const QString& excludeMask, bool maskContainers,
                       TUTF8NamedInterfaceList& target, const ICommonFSEnumerateItemsProgressPtr& progress,
                       bool raiseErrors) override;
  void GetGMTTimes(TDateTime& creation, TDateTime& lastAccess, TDateTime& lastWrite) override;
  bool Delete() override;
  bool Rename(const QString& newShortName) override;
  // New flags = (current | set) & ~clear, sent with "MFF Win32.ea=%d %s"; 0 when the
  // server took them, else its reply code (the flags then stay).
  quint32 SetFlags(quint32 flagsToSet, quint32 flagsToClear) override;
  quint32 GetFlags() override { return FFlags; }
  bool SetLastDateTimeGMTOfItem(const QString& shortName, TDateTime dateTime) override;
  bool CreateFolderByShortName(const QString& shortName) override;
  IStreamPtr CreateFileStreamByShortName(const QString& shortName) override;
  // A folder reached through a link: the absolute folder on the server it leads to,
  // where the server told (empty: not known).
  void SetLinkedFolder(const QString& path) {
    FThroughLink = true;
    FLinkedFolder = path;
  }
  // Its own full name; for a link, the full name of the folder it leads to.
  QString GetLocation() override;
  // Where it really lies on the server when a link on the way there tells (a folder
  // below a link); the relative links it holds lead from there.
  void SetRealFolder(const QString& path) { FRealFolder = path; }
  // That place, or the one a link leads to; empty when it lies where its path says or
  // is not known.
  QString RealFolder() const { return FThroughLink ? FLinkedFolder : FRealFolder; }
  // The server's unique fact of the folder, where its listing gave one.
  void SetUnique(const QString& unique) { FUnique = unique; }
  // Its server's name and the unique fact: empty without that fact.
  QString GetIdentity() override;

 private:
  QString ChildPath(const QString& shortName);
  std::unique_ptr<TFTPItemCache> FItemCache;
  quint32 FFlags = 0;
  bool FThroughLink = false;
  QString FLinkedFolder;
  QString FRealFolder;
  QString FUnique;
};

class TFTPFSFile : public TCustomRemoteFile, public virtual IFTPFSCommonItem, public virtual IFTPFSFileItem {
 public:
  TFTPFSFile(const std::shared_ptr<TCustomRemoteContainer>& parent, const QString& parentFolderFullName,
             const QString& shortName, TDateTime creationGMT, TDateTime updateGMT, TDateTime lastAccessGMT,
             qint64 size, quint32 flags);

  QString GetFullName() override;
  QString GetHostRelativePath() override;
  ICommonFileSystemPtr GetFileSystem() override;
  ICommonContainerFSItemPtr GetParent() override;
  std::shared_ptr<TFTPFSHost> GetHost();
  void GetGMTTimes(TDateTime& creation, TDateTime& lastAccess, TDateTime& lastWrite) override;
  bool Delete() override;
  bool Rename(const QString& newShortName) override;
  quint32 SetFlags(quint32 flagsToSet, quint32 flagsToClear) override;
  quint32 GetFlags() override;
  qint64 GetSize() override;
  TDateTime GetUpdateDateTimeGMT() override;
  IStreamPtr GetStream(bool writeMode) override;
  void SetTimeFromServer(bool value) { FTimeFromServer = value; }
  void SetExistenceKnown() { FExistenceKnown = true; }
  // The server gives no size for it (a link SIZE was asked for): its transfer tells.
  void SetSizeUnknown() { FSizeUnknown = true; }

 private:
  // Reads size, time and flags from the parent folder's listing.
  void CacheFTPItem();
  // Asks MDTM for the exact time when the listing's came from LIST.
  void FetchExactTime();
  bool FTimeFromServer = false;
  bool FExistenceKnown = false;  // the server answered MDTM for it
  bool FSizeUnknown = false;
  QString FParentFolderFullName;
  quint32 FFlags = 0;
  std::weak_ptr<ICommonContainerFSItem> FParentContainerItem;
};

// A file's contents over one pooled connection held from opening to release; one
// transfer stays open across Read or Write calls and is restarted only when the
// position or the direction changes. Commit ends the transfer and reports the
// server's verdict on an upload: a written stream must be committed before release.
class TFTPFSStream : public TCountedInterfacedObject, public virtual IFTPFSFileStream {
 public:
  // expectedSize: the listed size, or -1; a download that ends before it is short.
  TFTPFSStream(const std::shared_ptr<TFTPFSHost>& host, const QString& path, qint64 expectedSize = -1);
  // Ends an open transfer; an error there is logged and the connection dropped.
  ~TFTPFSStream() override;

  void OpenInnerStream(bool writeMode) override;
  void CreateNewStream() override;
  // For a file that is not there yet: no empty STOR first (see FinishPendingCreate);
  // made is called once the server holds the file. replacing: the server may hold a
  // file of that name already, which a failed upload must not remove.
  void CreateNewFileLater(std::function<void()> made = nullptr, bool replacing = false);
  // Reading: the file is known to exist, opening asks the server nothing.
  void SetExistenceKnown() { FExistenceKnown = true; }
  HRESULT Read(void* pv, quint32 cb, quint32* pcbRead) override;
  HRESULT Write(const void* pv, quint32 cb, quint32* pcbWritten) override;
  HRESULT Seek(qint64 dlibMove, quint32 dwOrigin, quint64* plibNewPosition) override;
  HRESULT SetSize(quint64 libNewSize) override;
  HRESULT CopyTo(const IStreamPtr&, quint64, quint64*, quint64*) override { return E_NOTIMPL; }
  HRESULT Commit(quint32 grfCommitFlags) override;
  HRESULT Revert() override { return E_NOTIMPL; }
  HRESULT LockRegion(quint64, quint64, quint32) override { return E_NOTIMPL; }
  HRESULT UnlockRegion(quint64, quint64, quint32) override { return E_NOTIMPL; }
  HRESULT Stat(STATSTG* pstatstg, quint32 grfStatFlag) override;
  HRESULT Clone(IStreamPtr* ppstm) override;

 private:
  void TakeClient();
  TFtpClient& Client();
  void EndBrokenRead(TFtpClient& client);
  void CreateDataConnection();
  void CloseDataConnection();
  qint64 GetSizeByOtherConnection();
  // A new file no block was written to is made empty now.
  void FinishPendingCreate();
  void NoteMade();

  QString FPath;
  bool FWriteMode = false;
  std::shared_ptr<TFTPFSHost> FHost;
  IIdFTPClientPtr FClient;
  bool FNeedNewPos = false;
  bool FNewSizeSet = false;
  qint64 FPosToSet = 0;
  qint64 FExpectedSize = -1;
  qint64 FWrittenEnd = -1;  // the end of what this stream wrote; -1 before any write
  bool FExistenceKnown = false;
  bool FCreatePending = false;  // a new file, not made on the server yet
  bool FCreatedHere = false;    // this stream's STOR made the file
  bool FReplacing = false;      // the server may have held the file before
  bool FWriteFailed = false;
  std::function<void()> FMade;
  std::shared_ptr<TFileSystemCache> FContextedCache;
};
