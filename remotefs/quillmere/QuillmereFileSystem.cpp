/*
 * Presents a storage server reached over HTTP or HTTPS as a tree of file system items. Page,
 * command and body requests first pass through EnsureConnected, whose handshake settles the root
 * folder that ServerURL joins to a path. Pages and commands then borrow a pooled client, while
 * body requests run on a connection the caller supplies. Parsed answers become the items of
 * listings and of lookups by path. Requests copy the settings, cookies and root folder they need
 * under FLock and release it before going to the network; the notes on barren ends have a lock of
 * their own.
 */
#include "remotefs/quillmere/QuillmereFileSystem.h"

#include "remotefs/quillmere/QuillmereItems.h"
#include "remotefs/core/RemoteNames.h"
#include "remotefs/http/HTTPStream.h"

#include "foundation/rtl/Trace.h"
#include "foundation/text/LiteTools.h"
#include "vfs/cache/FileSystemCache.h"
#include "vfs/core/FileSystemManager.h"

#include <QUuid>

#include <chrono>
#include <mutex>

namespace {

const QString kPrefix = QStringLiteral("quillmere://");

// The default for Clock. A steady clock keeps the handshake age and the barren-end age right when
// the system time is changed.
qint64 SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Builds the settings path of one endpoint value: section "Work" and name "UseSSL" give
// "EndPoint/Work/UseSSL".
QString Key(const QString& ASection, const QString& AName) {
  return QStringLiteral("EndPoint/") + ASection + u'/' + AName;
}

}  // namespace

bool QuillmereNameIsSafe(const QString& AName, const char* AWhat) {
  if (IsSafeRemoteName(AName, false)) return true;
  TraceLine(QStringLiteral("Quillmere: skipped an entry whose %1 \"%2\" is no safe name")
                .arg(QString::fromLatin1(AWhat), AName));
  return false;
}

void RequireStorableQuillmereName(const QString& AName) {
  if (!QuillmereProtocol::IsStorableName(AName))
    throw EQuillmereError(QStringLiteral("The online storage cannot hold the name \"%1\"").arg(AName));
}

// "a/b/c" gives "a/b", while "/c" and "c" both give an empty string, so a caller cannot tell a
// top-level path from a bare name by the result.
QString QuillmereFolderOf(const QString& APath) {
  const qsizetype slash = APath.lastIndexOf(u'/');
  return slash < 0 ? QString() : APath.left(slash);
}

// ---------------------------------------------------------------- root

TQuillmereFileSystem::TQuillmereFileSystem()
    : TCustomRemoteFileSystem(u'/', QStringLiteral("Quillmere"),
                              QStringLiteral("QuillmereFileSystemTools_QuillmereFileSystemTitle"),
                              QStringLiteral("Quillmere Folders"),
                              QStringLiteral("QuillmereFileSystemTools_QuillmereFileSystem"),
                              QStringLiteral("Folders, accessible by Quillmere protocol")) {}

bool TQuillmereFileSystem::IsMyPrefix(const QString& APath) {
  return APath.startsWith(kPrefix, Qt::CaseInsensitive);
}

bool TQuillmereFileSystem::IsMyItem(const ICommonFSItemPtr& AItem) {
  return Supports<IQuillmereCommonItem>(AItem) != nullptr;
}

ICustomRemoteHostPtr TQuillmereFileSystem::CreateEmptyHost() {
  return std::make_shared<TQuillmereHost>(SelfRoot());
}

QString TQuillmereFileSystem::ExcludeProtocolPrefix(const QString& APath) {
  return IsMyPrefix(APath) ? APath.mid(kPrefix.size()) : APath;
}

ICommonContainerFSItemPtr TQuillmereFileSystem::GetParent() {
  return FileSystemManager();
}

// Later calls do nothing once a registration has succeeded. If it throws, call_once leaves the
// flag unset, and the next call tries again.
void RegisterQuillmereFileSystem() {
  static std::once_flag once;
  std::call_once(once, [] { FileSystemManager()->RegisterFileSystem(std::make_shared<TQuillmereFileSystem>()); });
}

// ---------------------------------------------------------------- pool

TQuillmereClientPool::TQuillmereClientPool(TQuillmereHost* AHost)
    : TTemplateRemoteClientPool<TIIdHTTPClient>(AHost), FQuillmereHost(AHost) {}

TQuillmereClientPool::TClientPtr TQuillmereClientPool::CreateClientItem() {
  // The pool keeps a plain pointer to the host. That holds because the host owns the pool and
  // destroys it in its own destructor.
  return std::make_shared<TIIdHTTPClient>(FQuillmereHost->CreateNewConnection());
}

// Rethrows the stored exception just to learn its type. For anything but the two statuses tested
// here ADrop keeps the value the caller set, and the catch-all keeps the rethrown exception from
// escaping.
void TQuillmereClientPool::ExceptionOccured(std::exception_ptr AError, bool& ADrop) {
  try {
    std::rethrow_exception(AError);
  } catch (const HttpStatusError& e) {
    if (e.Status() == 401 || e.Status() == 404) ADrop = false;
  } catch (...) {
  }
}

// ---------------------------------------------------------------- host

TQuillmereHost::TQuillmereHost(const TCustomRemoteFileSystemPtr& ARoot)
    : TCustomRemoteHost(ARoot), Clock(SteadyMs), FClientPool(std::make_unique<TQuillmereClientPool>(this)) {}

TQuillmereHost::~TQuillmereHost() {
  FItemCaches.Empty();
  // The pool has to go while the other fields still exist. It is declared before the URL, the
  // cookies and the item caches, so the automatic order would destroy those first, and Stop()
  // would run beside a half-destroyed host.
  FClientPool.reset();
}

// Works while a shared_ptr owns the host, so it must not be called from the constructor or
// destructor.
std::shared_ptr<TQuillmereHost> TQuillmereHost::Self() {
  return std::dynamic_pointer_cast<TQuillmereHost>(shared_from_this());
}

// Also the start of the cache keys for pages and file blocks, so a host with another short name
// gets other cache entries.
QString TQuillmereHost::GetFullName() {
  return kPrefix + FShortName;
}

QString TQuillmereHost::HostURL() {
  TReadGuard guard(FLock);
  return FHostURL;
}

std::shared_ptr<TRemoteHostPolicy> TQuillmereHost::HostPolicy() {
  QString server;
  {
    // The guard ends with this block because HostURL() below takes the same lock itself.
    TReadGuard guard(FLock);
    server = QStringLiteral("%1:%2").arg(FHost).arg(FPort);
  }
  return RemoteHostPolicyOf(HostURL(), server);
}

QString TQuillmereHost::RootFolder() {
  TReadGuard guard(FLock);
  return FRootFolder;
}

void TQuillmereHost::Personalize(const ICommonOptionsPtr& AOptions, const QString& ASectionName) {
  EnsureDisconnected();
  TCustomRemoteHost::Personalize(AOptions, ASectionName);
  TWriteGuard guard(FLock);
  FUseSSL = StrAsBoolDef(AOptions->GetValueDef(Key(ASectionName, QStringLiteral("UseSSL")), QStringLiteral("False"))
                             .toString(),
                         false);
  // An empty key means that none is expected, and EnsureConnected then skips the comparison.
  FKnownServerKey = AOptions->GetValueDef(Key(ASectionName, QStringLiteral("KnownServerKey")), QString()).toString();
  if (!FHasTemplate) Instantiate();
  FHostURL = QStringLiteral("%1://%2:%3").arg(FUseSSL ? QStringLiteral("https") : QStringLiteral("http"), FHost).arg(FPort);
}

void TQuillmereHost::SaveSettings() {
  Check(FOptions != nullptr, QStringLiteral("Personalization configuration is still not loaded"));
  FOptions->SetValue(KeyPath(QStringLiteral("UseSSL")), BoolAsStr(FUseSSL));
  TCustomRemoteHost::SaveSettings();
}

void TQuillmereHost::Instantiate() {
  TWriteGuard guard(FLock);
  // The template is only settings here: every connection reads the host's fields.
  FHasTemplate = true;
  // A negative time makes the next EnsureConnected do a full handshake, whatever the age of the
  // last one.
  FVersionVerifiedMs = -1;
}

void TQuillmereHost::EnsureDisconnected() {
  TWriteGuard guard(FLock);
}

void TQuillmereHost::Dispose() {
  FItemCaches.Empty();
  // Comes before the write guard, since HostURL() takes the lock for itself.
  ForgetRemoteHostPolicy(HostURL());
  TWriteGuard guard(FLock);
  // With the flag cleared, the next Personalize runs Instantiate again and so also resets the
  // handshake.
  FHasTemplate = false;
}

// Copies settings, not working state: the item caches, client pool, barren ends and handshake time
// are left out, so a newly made clone does its own handshake before its first request. Without a
// target the root supplies an empty host.
std::shared_ptr<TCustomRemoteContainer> TQuillmereHost::CloneNoCache(
    const std::shared_ptr<TCustomRemoteContainer>& ATarget) {
  std::shared_ptr<TCustomRemoteContainer> target = ATarget;
  if (!target) {
    const auto root = Root();
    Check(root != nullptr, QStringLiteral("The host has no file system"));
    target = std::dynamic_pointer_cast<TCustomRemoteContainer>(root->CreateEmptyHost());
  }
  TCustomRemoteHost::CloneNoCache(target);
  if (const auto host = std::dynamic_pointer_cast<TQuillmereHost>(target)) {
    // Guards the source alone. The target's fields are written without its lock, so the target
    // should not yet be in use by other threads.
    TReadGuard guard(FLock);
    host->FUseSSL = FUseSSL;
    host->FKnownServerKey = FKnownServerKey;
    host->FHostURL = FHostURL;
    host->FRootFolder = FRootFolder;
    host->FCookies = FCookies;
    host->FHasTemplate = FHasTemplate;
    host->FShortName = FShortName;
    host->FShortCaption = FShortCaption;
  }
  return target;
}

std::unique_ptr<THttpClient> TQuillmereHost::CreateNewConnection() {
  // Credentials may ask the user: never under the lock.
  const QString user = GetUsername();
  const QString password = user.isEmpty() ? QString() : GetPassword();
  auto connection = std::make_unique<THttpClient>();
  GetInternetProxyConfigurator()->ConfigureHttp(*connection, QString());
  // Turns milliseconds into whole seconds, rounded up and at least one: 1500 gives 2, and 0 gives
  // 1. Plain division would turn a timeout below one second into 0.
  const int timeoutSecs = std::max(1, (FConnectTimeout + 999) / 1000);
  connection->SetConnectTimeout(timeoutSecs);
  connection->SetReadTimeout(timeoutSecs);
  connection->SetBodyCap(kAnswerCap);
  bool useSSL;
  QString hostURL;
  {
    TReadGuard guard(FLock);
    useSSL = FUseSSL;
    hostURL = FHostURL;
  }
  // With TLS the login goes with every request; without it only in answer to a challenge.
  if (!user.isEmpty()) connection->SetLogin(useSSL ? THttpAuth::BasicAlways : THttpAuth::OnChallenge, user, password);
  // Says that compressed blocks are welcome. The same header in an answer tells GetBodyPart that
  // the bytes need inflating.
  connection->SetStandingHeaders({"Quillmere-ContentCompression: GZip", "Connection: Keep-Alive"});
  connection->SetCookiesEnabled(true);
  LoadSecurityCookie(*connection);
  if (useSSL && !hostURL.isEmpty()) {
    try {
      // A probe whose answer is not used. TLS and status errors are dropped below, but other
      // exceptions leave this method, and the caller then gets no connection.
      connection->Options(hostURL);
    } catch (const ETlsError&) {
      // The probe's TLS failures do not count; real requests verify the peer anyway.
    } catch (const HttpStatusError&) {
      // A peer without OPTIONS still serves the protocol.
    }
  }
  return connection;
}

void TQuillmereHost::LoadSecurityCookie(THttpClient& AConnection) {
  QList<QByteArray> cookies;
  {
    TReadGuard guard(FLock);
    // The list is copied under the lock and given to the connection afterwards, so other threads
    // do not wait for the client.
    cookies = FCookies;
  }
  AConnection.ReplaceCookies(cookies);
}

void TQuillmereHost::SaveSecurityCookie(THttpClient& AConnection) {
  const QList<QByteArray> cookies = AConnection.Cookies();
  TWriteGuard guard(FLock);
  FCookies = cookies;
}

// Returns at once while the last good handshake is younger than kHandshakeAgeMs, which is 30
// minutes. Otherwise it fetches the version page on a connection of its own, outside the pool, and
// checks the version and then the key. No lock is held meanwhile, so two threads may both shake
// hands; each then stores its own result.
void TQuillmereHost::EnsureConnected(bool AOldFormat) {
  const qint64 now = Clock();
  QString url;
  {
    TReadGuard guard(FLock);
    if (FVersionVerifiedMs >= 0 && now - FVersionVerifiedMs < kHandshakeAgeMs) return;
    url = FHostURL;
  }
  const QString page = AOldFormat ? QStringLiteral("%1/quillmere/?Version") : QStringLiteral("%1/quillmere/?Version=true");
  QByteArray text;
  {
    auto connection = CreateNewConnection();
    const THttpResponse answer = connection->Get(page.arg(url));
    Check(answer.Status >= 200 && answer.Status <= 299, QStringLiteral("HTTP status %1").arg(answer.Status));
    // Done before the answer is parsed, so the cookies are kept even if a check below fails.
    // Connections made later start with them.
    SaveSecurityCookie(*connection);
    text = answer.Body;
  }
  const TQuillmereDocument document = QuillmereProtocol::ParseAnswer(text, url);
  bool hasVersion = false;
  const QString version = QuillmereProtocol::AnswerText(*document, "Version", &hasVersion);
  if (!hasVersion) {
    // Ends the recursion after one step: the newer form falls back to the older one, and the older
    // one raises.
    if (AOldFormat) throw ECheckError(QStringLiteral("No version info for %1").arg(url));
    // The older page form; no lock is held across its request.
    EnsureConnected(true);
    return;
  }
  if (!QuillmereProtocol::IsSupportedVersion(version))
    throw ECheckError(QStringLiteral("Unsupported protocol at %1").arg(url));
  bool hasRoot = false;
  const QString root = QuillmereProtocol::AnswerText(*document, "RootFolder", &hasRoot);
  QString known;
  {
    TReadGuard guard(FLock);
    known = FKnownServerKey;
  }
  // Stands before the time is stored at the end. A missing or different key raises, the handshake
  // stays undone, and the next request repeats the check.
  if (!known.isEmpty()) {
    bool hasKey = false;
    const QString key = QuillmereProtocol::AnswerText(*document, "ServerKey", &hasKey);
    if (!hasKey) throw ECheckError(QStringLiteral("Server key \"%1\" not found").arg(known));
    if (!QuillmereProtocol::SameServerKey(key, known))
      throw ECheckError(QStringLiteral("Bad server key: %1 instead of %2").arg(key, known));
  }
  TWriteGuard guard(FLock);
  // If the server names no root folder, the earlier one stays in force.
  if (hasRoot) FRootFolder = root;
  // Stores the time read before the request, so a slow handshake counts as older rather than
  // younger than it is.
  FVersionVerifiedMs = now;
}

// RootFolder() is settled by the handshake, so callers run EnsureConnected first; a URL built
// earlier could lie below the wrong root. The query is passed apart from the path so that a '?'
// inside a name can be told from the one that starts the query.
QString TQuillmereHost::ServerURL(const QString& APath, const QString& AQuery) {
  const auto root = Root();
  const QString joined = root->JoinPath(RootFolder(), APath);
  return HostURL() + QuillmereProtocol::EncodePath(joined, AQuery);
}

namespace {
// Page requests name their query after the path; a '?' inside a name is part of the name.
std::pair<QString, QString> SplitPageQuery(const QString& APathWithQuery) {
  // "/a?b.txt?List=true" splits into "/a?b.txt" and "List=true". A path whose name holds a '?'
  // must therefore come with a page query, or the end of the name would be taken for one.
  const qsizetype mark = APathWithQuery.lastIndexOf(u'?');
  if (mark < 0) return {APathWithQuery, QString()};
  return {APathWithQuery.left(mark), APathWithQuery.mid(mark + 1)};
}
}  // namespace

TQuillmereDocument TQuillmereHost::GetProperties(const QString& APathWithQuery, bool ARaise) {
  EnsureConnected();
  try {
    const auto [path, query] = SplitPageQuery(APathWithQuery);
    const QString url = ServerURL(path, query);
    // The query is part of the key, so the listing page and the item page of one path are cached
    // apart.
    const QString key = GetFullName() + APathWithQuery;
    const auto cache = FileSystemManager()->GetContextedCache();
    if (cache) {
      // The cache holds the answer's text, not the document, so a hit is parsed again. An empty
      // text counts as a miss, and one that no longer parses leads to a new request.
      const QString cached = cache->ReceiveItem(key, QStringLiteral("Properties"), kPropertiesCacheSecs);
      if (!cached.isEmpty()) {
        try {
          return QuillmereProtocol::ParseAnswer(cached.toUtf8(), url);
        } catch (const EQuillmereError&) {
          // Fetched again below.
        }
      }
    }
    const QByteArray text = WithRemoteClient(*FClientPool, [&](TIIdHTTPClient& AClient) {
      return AClient.Client().Get(url).Body;
    });
    // Parsing comes before storing, so an answer that cannot be parsed raises here and does not
    // reach the cache.
    TQuillmereDocument document = QuillmereProtocol::ParseAnswer(text, url);
    if (cache) cache->SetItem(key, QStringLiteral("Properties"), QString::fromUtf8(text));
    return document;
  } catch (const std::exception&) {
    if (!ARaise) return nullptr;
    // Has to raise, as no return value follows it.
    TranslateException(std::current_exception());
  }
}

TQuillmereDocument TQuillmereHost::SendCommand(const QString& APath, const TQuillmereFields& AFields,
                                               const QByteArray* ABlock) {
  EnsureConnected();
  const QString url = ServerURL(APath);
  // Tells the cache that what it holds for this path is out of date. It runs after a failed
  // request too, because the server may have carried out a command whose answer was lost.
  const auto dropPages = [&] {
    if (const auto cache = FileSystemManager()->GetContextedCache()) cache->PathInfoObsoleteHandler(GetFullName() + APath);
  };
  QByteArray answer;
  try {
    if (ABlock) {
      QByteArray contentType;
      // The boundary must not occur inside the block, hence a fresh random one for each request.
      // Id128 gives 32 hex digits, so with its 18-character start it is 50 long, within the 70
      // that multipart allows.
      const QByteArray boundary = "----QuillmereBlock" + QUuid::createUuid().toByteArray(QUuid::Id128);
      const QByteArray body = QuillmereProtocol::MultipartBody(AFields, *ABlock, boundary, contentType);
      try {
        answer = WithRemoteClient(*FClientPool, [&](TIIdHTTPClient& AClient) {
          return AClient.Client().Post(url, body, contentType).Body;
        });
      } catch (const std::exception&) {
        TranslateException(std::current_exception());
      }
    } else {
      const QByteArray body = QuillmereProtocol::FormBody(AFields);
      answer = WithRemoteClient(*FClientPool, [&](TIIdHTTPClient& AClient) {
        return AClient.Client().Post(url, body, "application/x-www-form-urlencoded").Body;
      });
    }
  } catch (...) {
    dropPages();
    throw;
  }
  // Comes before parsing, so even an unreadable answer to a finished command leaves no old pages
  // in use.
  dropPages();
  return QuillmereProtocol::ParseAnswer(answer, url);
}

namespace {
// A compressed block larger than the largest inflated one is no block.
constexpr qint64 kMaxCompressedAnswer = QuillmereProtocol::kMaxInflatedBlock + 64 * 1024;
}  // namespace

// Tries the block cache, then sends one ranged GET. The sink judges the headers at the first bytes
// and sorts the body into skipped, kept and passed-on bytes; compressed answers are collected
// whole and cut after inflating. Failures are stored in the part, so bytes that came before a cut
// still reach the caller.
TQuillmereHost::TBodyPart TQuillmereHost::GetBodyPart(THttpClient& AConnection, const QString& APath, qint64 AStart,
                                                      qint32 AInterestSize, TDateTime AModifyUTC,
                                                      const TBodyRest& ARest) {
  EnsureConnected();
  TBodyPart part;
  const QString url = ServerURL(APath, QStringLiteral("Body=true"));
  const QString key = Root()->JoinPath(GetFullName(), APath);
  const auto cache = FileSystemManager()->GetContextedCache();
  if (cache) {
    const QByteArray cached = cache->ReceivePermanentBuffer(key, AStart, AInterestSize, AModifyUTC);
    if (!cached.isEmpty()) {
      // The other fields keep their defaults: a cached block has Answered false and End at -1, as
      // no server was asked.
      part.Bytes = cached;
      return part;
    }
  }
  // Taken before the request, so the time stored with the block is not later than the moment its
  // bytes were read.
  const TDateTime t = GMTNow();
  // Both ends of an HTTP range are inclusive: start 1000 and size 500 ask for bytes=1000-1499. The
  // size must be at least 1, or the end would lie before the start.
  const QByteArray range =
      "Range: bytes=" + QByteArray::number(AStart) + '-' + QByteArray::number(AStart + AInterestSize - 1);
  // The answer is judged by its headers before its first byte is kept, and only the
  // bytes asked for are kept: a server that ignores Range (200, the file from its first
  // byte) is read up to the range; the rest of that answer goes to ARest or is cut off.
  THttpHeaders headers;
  QByteArray& kept = part.Bytes;
  bool judged = false;
  bool compressed = false;
  bool restDone = !ARest;  // the rest went to ARest as far as it took it
  qint64 skip = 0;
  const auto judge = [&] {
    if (judged) return;
    // Set before the checks, so an answer refused by them still counts as Answered.
    judged = true;
    if (HttpHasHeader(headers, "Quillmere-ContentCompression")) {
      const QByteArray coding = HttpHeaderValue(headers, "Quillmere-ContentCompression");
      if (coding.compare("GZip", Qt::CaseInsensitive) != 0)
        throw EQuillmereRefusal(
            QStringLiteral("Unknown block compression \"%1\" at %2").arg(QString::fromLatin1(coding), url));
      compressed = true;
    }
    const long status = HttpHeaderValue(headers, ":status").toLong();
    if (status == 200) {
      skip = AStart;
      part.Whole = true;
    } else if (status == 206) {
      // Exactly the range asked: from its first byte, to it or past it.
      const QByteArray contentRange = HttpHeaderValue(headers, "Content-Range");
      const THttpContentRange range = ParseContentRange(contentRange);
      // For a request from byte 1000, "bytes 1000-1299/1300" passes although it is shorter, as the
      // file may end there, and "bytes 0-499/9000" is refused. A 206 without Content-Range is
      // taken at its word.
      if (!contentRange.isEmpty() && (!range.Valid || range.First != AStart || range.Last < AStart))
        throw EQuillmereRefusal(QStringLiteral("%1: the server answered another range than asked (%2 for bytes from %3)")
                                    .arg(url, QString::fromLatin1(contentRange))
                                    .arg(AStart));
    } else {
      throw EQuillmereRefusal(QStringLiteral("%1: unexpected answer %2 to a body request").arg(url).arg(status));
    }
  };
  // A type of its own, so that stopping on purpose is told apart from the failures caught below.
  struct TEnoughBytes {};
  const THttpClient::TSink sink = [&](const char* AData, size_t ASize) {
    judge();
    if (compressed) {
      // Cut only after inflating; the inflated size has its own limit.
      if (qint64(kept.size()) + qint64(ASize) > kMaxCompressedAnswer)
        throw EQuillmereRefusal(QStringLiteral("Maximum compressed block size reached"));
      kept.append(AData, qsizetype(ASize));
      return;
    }
    const qint64 size = qint64(ASize);
    // Take start 1000, size 500 and a 200 answer in chunks of 800. The first chunk is skipped
    // whole and leaves skip at 200. The second skips 200 and keeps 500, and its last 100 bytes,
    // from position 1500 on, go to ARest. For later chunks offset and take are 0, so they go to
    // ARest in full.
    const qint64 offset = std::min(skip, size);
    skip -= offset;
    const qint64 take = std::min<qint64>(size - offset, AInterestSize - kept.size());
    if (take > 0) kept.append(AData + offset, qsizetype(take));
    if (kept.size() < AInterestSize) return;
    // The rest of a whole-file answer is read on, not asked for again block by block.
    if (part.Whole && ARest && !restDone) {
      // A chunk that ends exactly with the range has nothing to pass on, so reading continues
      // without calling ARest.
      if (offset + take == size || ARest(AData + offset + take, size_t(size - offset - take))) return;
      restDone = true;
    }
    // Leaves GetTo in the middle of the transfer. Ended stays false, since it is not known here
    // whether more bytes would have followed.
    throw TEnoughBytes();
  };
  try {
    AConnection.GetTo(url, sink, {range}, &headers);
    part.Ended = true;
  } catch (const TEnoughBytes&) {
  } catch (const EAbort&) {
    throw;
  } catch (const HttpStatusError& e) {
    // Nothing lies at or past the end of the file.
    if (e.Status() == 416) {
      // Reading past the end is thus no error: the caller gets an empty part with Ended set and no
      // Failure.
      part.Ended = true;
      return part;
    }
    part.Failure = std::current_exception();
  } catch (const EQuillmereRefusal&) {
    part.Failure = std::current_exception();
    part.Refused = true;
  } catch (const std::exception&) {
    part.Failure = std::current_exception();
  }
  part.Answered = judged;
  // Counts the bytes skipped or kept, not those given to ARest. With start 1000, a whole-file
  // answer cut after 800 bytes leaves skip at 200 and gives 1000 - 200 + 0 = 800.
  if (!compressed) part.End = part.Whole ? AStart - skip + kept.size() : AStart + kept.size();
  if (part.Failure) {
    // Compressed bytes are nothing until the whole block is in.
    if (compressed) kept.clear();
    return part;
  }
  try {
    // An answer with an empty body never reaches the sink, so its headers are judged here;
    // otherwise this call does nothing.
    judge();
    if (compressed) {
      QByteArray inflated;
      try {
        inflated = QuillmereProtocol::InflateBlock(kept);
      } catch (const EQuillmereRefusal&) {
        throw;
      } catch (const Exception& e) {
        // Turned into a refusal so that the handler below clears the bytes and sets Refused, as
        // for any other unacceptable answer.
        throw EQuillmereRefusal(e.Message());
      }
      // For a whole file skip still equals AStart, because the compressed path of the sink does
      // not reduce it. With 2000 inflated bytes, start 1000 and size 500, positions 1000 to 1499
      // are kept and the last 500 bytes go to ARest. A file shorter than the start gives an empty
      // block; for a 206 skip is 0.
      const qint64 from = std::min<qint64>(skip, inflated.size());
      kept = inflated.mid(qsizetype(from), AInterestSize);
      part.End = part.Whole ? qint64(inflated.size()) : AStart + kept.size();
      // A whole file that came in one compressed answer: its rest is kept as well.
      const qint64 restAt = from + kept.size();
      if (part.Whole && ARest && kept.size() == AInterestSize && restAt < inflated.size())
        ARest(inflated.constData() + restAt, size_t(inflated.size() - restAt));
    }
  } catch (const EAbort&) {
    throw;
  } catch (const EQuillmereRefusal&) {
    kept.clear();
    part.Failure = std::current_exception();
    part.Refused = true;
    part.Ended = false;
    return part;
  }
  // Parts with a Failure have returned above, so a cut block is not cached as a good one. The size
  // fits qint32 because kept is limited to AInterestSize on both paths.
  if (cache && !kept.isEmpty()) cache->SetPermanentBuffer(key, AStart, kept.constData(), qint32(kept.size()), t);
  return part;
}

void TQuillmereHost::NoteBarrenEnd(const QString& APath, qint64 AAt, const QString& AReason) {
  std::lock_guard guard(FBarrenLock);
  // There is one entry per path, and a new note replaces the old one along with its time.
  FBarrenEnds.insert(APath, {AAt, Clock(), AReason});
}

bool TQuillmereHost::KnownBarrenEnd(const QString& APath, qint64 APosition, QString& AReason) {
  std::lock_guard guard(FBarrenLock);
  const auto it = FBarrenEnds.find(APath);
  if (it == FBarrenEnds.end()) return false;
  // Old notes are removed when they are looked up. With a note at 5000, a read at 5000 is answered
  // from it for 30 seconds, while one at 4999 goes to the server. AReason is set just when the
  // result is true.
  if (Clock() - it->NotedMs >= kBarrenEndMs) {
    FBarrenEnds.erase(it);
    return false;
  }
  if (APosition < it->At) return false;
  AReason = it->Reason;
  return true;
}

void TQuillmereHost::ForgetBarrenEnd(const QString& APath) {
  std::lock_guard guard(FBarrenLock);
  FBarrenEnds.remove(APath);
}

std::shared_ptr<TRemoteItemCache> TQuillmereHost::TopCache() {
  // Listings are kept by user name, so items listed under one login are not served to another.
  return FItemCaches.GetCache(GetUsername());
}

ICommonFSItemPtr TQuillmereHost::GetItemByShortName(const QString& AName) {
  return TQuillmereListing::Lookup(*TopCache(), AName);
}

void TQuillmereHost::FillItemsByMask(const QString& AInclude, const QString& AExclude, bool AMaskContainers,
                                     TUTF8NamedInterfaceList& ATarget,
                                     const ICommonFSEnumerateItemsProgressPtr& AProgress, bool ARaiseErrors) {
  TQuillmereListing::Fill(*TopCache(), AInclude, AExclude, AMaskContainers, ATarget, AProgress, ARaiseErrors);
}

bool TQuillmereHost::CreateFolderByShortName(const QString& AName) {
  if (!IsSafeRemoteName(AName, false)) return false;
  const TQuillmereDocument answer =
      SendCommand(Root()->JoinPath(QStringLiteral("/"), AName),
                  {{QStringLiteral("Command"), QStringLiteral("CreateFolder")}});
  // Runs before the answer is judged, so the cached entry is updated after a refusal too.
  TopCache()->UpdateItemInCache(AName);
  const bool made =
      answer && QuillmereProtocol::AnswerText(*answer, "Code") == QLatin1String("Quillmere.FolderCreated");
  // The caller gets just false, so the server's reason is noted separately here.
  if (!made) NoteFolderRefusal(QuillmereProtocol::RefusalText(answer));
  return made;
}

// Puts the whole listing into ATarget; the masks are not applied here. With ARaiseErrors false, a
// page that could not be fetched adds nothing.
void TQuillmereHost::FillFolderItemsByMask(const QString& APath, const QString&, const QString&, bool,
                                           TUTF8NamedInterfaceList& ATarget,
                                           const ICommonFSEnumerateItemsProgressPtr& AProgress,
                                           bool ARaiseErrors,
                                           const std::shared_ptr<TCustomRemoteContainer>& AParentContainer) {
  const TQuillmereDocument document = GetProperties(APath + QStringLiteral("?List=true"), ARaiseErrors);
  if (!document) return;
  // In pugixml a missing child is an empty node that can be asked further, so a page without the
  // list simply gives no entries.
  const pugi::xml_node body = document->child("html").child("body");
  const pugi::xml_node items = QuillmereProtocol::ChildByClass(body, "ul", QStringLiteral("Items"));
  // Parent links are weak, so the host itself can be the top level's parent without
  // a cycle through its own listing cache.
  std::shared_ptr<TCustomRemoteContainer> parent = AParentContainer;
  if (!parent && !Root()->ExcludeSeparator(APath).isEmpty())
    parent = std::dynamic_pointer_cast<TCustomRemoteContainer>(GetItemByRelativeName(APath));
  if (!parent) parent = Self();
  const std::shared_ptr<TQuillmereHost> self = Self();
  for (pugi::xml_node entry = items.first_child(); entry; entry = entry.next_sibling()) {
    // Text and comments between the entries are nodes as well and carry no item.
    if (entry.type() != pugi::node_element) continue;
    const QString cls = QString::fromUtf8(entry.attribute("class").value());
    const ICommonFSItemPtr item = MakeQuillmereItem(cls, self, parent, APath, entry);
    if (item) {
      ATarget.Add(item->GetShortName(), item);
    } else if (AProgress && (cls.compare(QLatin1String("File"), Qt::CaseInsensitive) == 0 ||
                             cls.compare(QLatin1String("Folder"), Qt::CaseInsensitive) == 0 ||
                             cls.compare(QLatin1String("Container"), Qt::CaseInsensitive) == 0)) {
      // Reached for the three known classes when no item could be made, so that the user learns of
      // the gap; entries of other classes are passed over silently. The link's text stands in for
      // an empty title.
      const pugi::xml_node a = entry.child("a");
      const QString title = QString::fromUtf8(a.attribute("title").value());
      AProgress->OnItemRefused(title.isEmpty() ? QString::fromUtf8(a.text().get()) : title,
                               QStringLiteral("The server lists a name that cannot be a file here"));
    }
  }
}

// Works from the item up. For "a/b/c.txt" it reads that item's page, then calls itself for "a/b"
// to get the parent, and that call ends at "a", which comes from the top-level listing. Each level
// below the top thus costs one page, from the cache or the server.
ICommonFSItemPtr TQuillmereHost::GetItemByRelativeName(const QString& AName) {
  const QString rel = Root()->ExcludeSeparator(AName);
  if (rel.isEmpty()) return Self();
  const qsizetype slash = rel.lastIndexOf(u'/');
  if (slash < 0) return GetItemByShortName(rel);
  const QString parentPath = rel.left(slash + 1);
  const TQuillmereDocument document = GetProperties(rel + QStringLiteral("?Properties=true"), true);
  const pugi::xml_node item = QuillmereProtocol::AnswerElement(*document, "Item");
  QString cls;
  pugi::xml_node div;
  for (const char* kind : {"File", "Folder", "Container"}) {
    div = QuillmereProtocol::ChildByClass(item, "div", QString::fromLatin1(kind));
    if (div) {
      cls = QString::fromLatin1(kind);
      break;
    }
  }
  // The page described no item of a known kind, so the answer is "not found" rather than an error.
  if (!div) return nullptr;
  const QString folder = rel.left(slash);
  std::shared_ptr<TCustomRemoteContainer> parent =
      std::dynamic_pointer_cast<TCustomRemoteContainer>(GetItemByRelativeName(folder));
  // A parent that is missing or no container is replaced by the host, so the item still gets a
  // parent.
  if (!parent) parent = Self();
  return MakeQuillmereItem(cls, Self(), parent, parentPath, div);
}
