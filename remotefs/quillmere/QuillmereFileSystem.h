#pragma once
// The online storage under "quillmere://": its root, its endpoint ("host") with the
// HTTP(S) connections, the version and server-key handshake, the cookie store, the page
// request that listings and item pages use, the command request, and the ranged body
// request of file streams.
//
// Every request path lies below the root folder the server names ("/quillmere" until
// it names another); a host-relative path is joined to it as it stands, so a top-level
// folder whose own name begins with "quillmere" is an ordinary folder.

#include "remotefs/core/RemoteClientPool.h"
#include "remotefs/core/RemoteFileSystem.h"
#include "remotefs/core/RemoteItemCache.h"
#include "remotefs/http/HttpClient.h"
#include "remotefs/quillmere/QuillmereProtocol.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>

class TQuillmereHost;

class IQuillmereCommonItem : public virtual IInterface {
 public:
  virtual QString GetHostRelativePath() = 0;
};

class IQuillmereContainerItem : public virtual IInterface {
 public:
  virtual std::shared_ptr<TQuillmereHost> GetHost() = 0;
};

class IQuillmereFileSystem : public virtual IInterface {};

class IQuillmereHostOptions : public virtual IInterface {
 public:
  virtual bool GetUseSSL() = 0;
  virtual void SetUseSSL(bool AValue) = 0;
  virtual QString GetKnownServerKey() = 0;
  virtual void SetKnownServerKey(const QString& AValue) = 0;
};

class TQuillmereFileSystem : public TCustomRemoteFileSystem,
                             public virtual IQuillmereCommonItem,
                             public virtual IQuillmereFileSystem {
 public:
  TQuillmereFileSystem();
  bool IsMyPrefix(const QString& APath) override;
  bool IsMyItem(const ICommonFSItemPtr& AItem) override;
  ICustomRemoteHostPtr CreateEmptyHost() override;
  QString ExcludeProtocolPrefix(const QString& APath) override;
  ICommonContainerFSItemPtr GetParent() override;
  QString GetHostRelativePath() override { throw ENotSupported(); }
};

class TQuillmereClientPool : public TTemplateRemoteClientPool<TIIdHTTPClient> {
 public:
  explicit TQuillmereClientPool(TQuillmereHost* AHost);
  ~TQuillmereClientPool() override { Stop(); }

 protected:
  TClientPtr CreateClientItem() override;
  void EnsureClientConnected(const TClientPtr&) override {}
  // 401 and 404 leave the connection usable.
  void ExceptionOccured(std::exception_ptr AError, bool& ADrop) override;

 private:
  TQuillmereHost* FQuillmereHost;
};

class TQuillmereHost : public TCustomRemoteHost,
                       public virtual IQuillmereHostOptions,
                       public virtual IQuillmereCommonItem,
                       public virtual IQuillmereContainerItem,
                       public virtual ICommonFolderMaker {
 public:
  static constexpr qint64 kHandshakeAgeMs = 1800 * 1000;
  static constexpr qint32 kPropertiesCacheSecs = 60;
  // The most of a page or command answer kept in memory: a listing of tens of
  // thousands of items fits, an endless answer does not.
  static constexpr qint64 kAnswerCap = 16 * 1024 * 1024;

  explicit TQuillmereHost(const TCustomRemoteFileSystemPtr& ARoot);
  ~TQuillmereHost() override;

  // ICommonFSItem / container
  QString GetFullName() override;
  ICommonFSItemPtr GetItemByShortName(const QString& AName) override;
  void FillItemsByMask(const QString& AInclude, const QString& AExclude, bool AMaskContainers,
                       TUTF8NamedInterfaceList& ATarget, const ICommonFSEnumerateItemsProgressPtr& AProgress,
                       bool ARaiseErrors) override;
  // A folder at the storage's top level (a copy target that does not exist yet).
  bool CreateFolderByShortName(const QString& AName) override;
  std::shared_ptr<TCustomRemoteContainer> CloneNoCache(const std::shared_ptr<TCustomRemoteContainer>& ATarget) override;

  // ICustomRemoteHost
  void Personalize(const ICommonOptionsPtr& AOptions, const QString& ASectionName) override;
  void SaveSettings() override;
  ICommonFSItemPtr GetItemByRelativeName(const QString& AName) override;
  void EnsureConnected() override { EnsureConnected(false); }
  void EnsureDisconnected() override;
  void Dispose() override;
  void FillFolderItemsByMask(const QString& APath, const QString& AInclude, const QString& AExclude,
                             bool AMaskContainers, TUTF8NamedInterfaceList& ATarget,
                             const ICommonFSEnumerateItemsProgressPtr& AProgress, bool ARaiseErrors,
                             const std::shared_ptr<TCustomRemoteContainer>& AParentContainer) override;
  void ReleaseCaches() override { FItemCaches.Empty(); }

  // IQuillmereHostOptions
  bool GetUseSSL() override { return FUseSSL; }
  void SetUseSSL(bool AValue) override { FUseSSL = AValue; }
  QString GetKnownServerKey() override { return FKnownServerKey; }
  void SetKnownServerKey(const QString& AValue) override { FKnownServerKey = AValue; }
  // IQuillmereCommonItem / IQuillmereContainerItem
  QString GetHostRelativePath() override { return QStringLiteral("/"); }
  std::shared_ptr<TQuillmereHost> GetHost() override { return Self(); }

  // A new connection with the host's settings, login and cookies.
  std::unique_ptr<THttpClient> CreateNewConnection();
  TQuillmereClientPool& GetClientPool() { return *FClientPool; }
  // Forgets the handshake (the next request makes one) and makes the template anew.
  void Instantiate();
  void EnsureConnected(bool AOldFormat);

  // The page of the host-relative path followed by '?' and its page query (the query is
  // what follows the last '?': names may hold one); nil on failure unless ARaise.
  TQuillmereDocument GetProperties(const QString& APathWithQuery, bool ARaise);
  // POSTs the command; the answer document. ABlock, when given, is attached.
  TQuillmereDocument SendCommand(const QString& APath, const TQuillmereFields& AFields,
                                 const QByteArray* ABlock = nullptr);
  // What one ranged body request brought.
  struct TBodyPart {
    QByteArray Bytes;            // the asked range's bytes that arrived, from its first byte
    std::exception_ptr Failure;  // what ended the answer before it was whole (a cut, a refusal)
    bool Refused = false;        // the failure is an answer the client refuses (EQuillmereRefusal)
    bool Whole = false;          // a 200: the server ignored Range and sent the file from its start
    bool Ended = false;          // the answer came to its end, without failure
    bool Answered = false;       // the server's answer was taken: it reached the file
    qint64 End = -1;             // the file position after the answer's last byte
  };
  // The bytes of the range from AStart, at most AInterestSize of them for the caller.
  // A server that ignores Range answers with the whole file: with ARest given, the bytes
  // after the asked ones go to it, in that one answer, for as long as it answers true
  // (the caller reads on instead of asking block by block: traffic stays linear).
  // Whatever ends the answer early (a cut, the deadline, an answer that is no such
  // range) comes back as Failure beside the bytes that did arrive, never in place of
  // them; only a cancel is raised.
  using TBodyRest = std::function<bool(const char* AData, size_t ASize)>;
  TBodyPart GetBodyPart(THttpClient& AConnection, const QString& APath, qint64 AStart, qint32 AInterestSize,
                        TDateTime AModifyUTC, const TBodyRest& ARest = nullptr);

  // A file whose answers ended at one place again and again without a new byte: where,
  // and why. For a moment that answer stands, so later reads of the file at or past it
  // (the next block, the re-reads of the second stage) are not asked again and again.
  static constexpr qint64 kBarrenEndMs = 30 * 1000;
  void NoteBarrenEnd(const QString& APath, qint64 AAt, const QString& AReason);
  bool KnownBarrenEnd(const QString& APath, qint64 APosition, QString& AReason);
  void ForgetBarrenEnd(const QString& APath);

  // The rules every remote file system shares for this server (pauses, deadlines),
  // shared with every stream of its address.
  std::shared_ptr<TRemoteHostPolicy> HostPolicy();

  void LoadSecurityCookie(THttpClient& AConnection);
  void SaveSecurityCookie(THttpClient& AConnection);

  QString HostURL();
  QString RootFolder();
  // The server URL of a host-relative path (with its query), encoded.
  QString ServerURL(const QString& APath, const QString& AQuery = QString());
  std::shared_ptr<TRemoteItemCache> TopCache();
  std::shared_ptr<TQuillmereHost> Self();
  // Milliseconds of a clock that never goes back; tests step it.
  std::function<qint64()> Clock;

 private:
  bool FUseSSL = false;
  QString FKnownServerKey;
  bool FHasTemplate = false;
  std::unique_ptr<TQuillmereClientPool> FClientPool;
  TRemoteItemCacheList FItemCaches{this, this};
  QString FHostURL;
  QString FRootFolder = QStringLiteral("/quillmere");
  qint64 FVersionVerifiedMs = -1;  // -1: never
  QList<QByteArray> FCookies;
  struct TBarrenEnd {
    qint64 At = 0;
    qint64 NotedMs = 0;
    QString Reason;
  };
  std::mutex FBarrenLock;
  QHash<QString, TBarrenEnd> FBarrenEnds;
};

// Names the items made from listings must have before they become paths.
bool QuillmereNameIsSafe(const QString& AName, const char* AWhat);
// Raises before any request when the server cannot hold the name.
void RequireStorableQuillmereName(const QString& AName);
// The folder part of a path: up to its last '/' ('\\' is a name character here).
QString QuillmereFolderOf(const QString& APath);

// Registers the file system with the manager once.
void RegisterQuillmereFileSystem();
