/*
 * Downloads the update feed into memory or the installer to disk on a worker thread. Both start
 * methods hand their work to Run, which waits for an earlier worker, starts the new one and turns
 * its outcome, exceptions included, into a state. The other side polls that state and then fetches
 * the texts, which a mutex guards, so results are stored before the final state is. The installer
 * passes through a temporary file that is removed unless size, checksum and renames all succeed.
 */
#include "app/update/UpdateTransfer.h"

#include "app/update/UpdateInfo.h"
#include "foundation/platform/SystemFolders.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Trace.h"
#include "foundation/text/LiteTools.h"
#include "remotefs/http/HttpClient.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Renames without ever replacing an existing file.
void RenameNoReplace(const QString& AFrom, const QString& ATo) {
  // The kernel checks and renames in one step, so a file that appears at the last moment makes the
  // call fail instead of being overwritten.
  if (renameat2(AT_FDCWD, QFile::encodeName(AFrom).constData(), AT_FDCWD, QFile::encodeName(ATo).constData(),
                RENAME_NOREPLACE) != 0)
    throw EOSError(errno, QStringLiteral("Cannot rename \"%1\" to \"%2\"").arg(AFrom, ATo));
}

// Owns one descriptor. The destructor ignores a failing close because it may run during another
// exception; the normal path calls Close, which reports it.
class TFdGuard {
 public:
  explicit TFdGuard(int AFd) : FFd(AFd) {}
  ~TFdGuard() {
    if (FFd >= 0) close(FFd);
  }
  int Get() const { return FFd; }
  void Close() {
    if (FFd >= 0 && close(FFd) != 0) {
      // The descriptor is given up even when close fails: Linux has released the number by then,
      // and a second close could hit a file opened meanwhile by another thread.
      FFd = -1;
      throw EOSError(errno, QStringLiteral("Cannot close the downloaded update"));
    }
    FFd = -1;
  }

 private:
  int FFd;
};

// The update info is a short feed; an endless one must not fill memory. The installer
// goes to disk and may take long on a slow line, but not for ever.
constexpr qint64 kInfoCap = 4 * 1024 * 1024;
constexpr int kInfoDeadlineSecs = 120;
constexpr int kInstallerDeadlineSecs = 2 * 3600;

// What decides about installing comes only over verified https.
void RequireHttps(const QString& AUrl) {
  if (!AUrl.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
    throw Exception(QStringLiteral("Updates are fetched over https only: %1").arg(AUrl));
}

// The special types are asked before EHttpError, which would otherwise claim any of them that
// derive from it. The installer's own size limit and the https check raise a plain Exception and
// so end as Other.
TSFUpdateTransfer::TFailure FailureOf(const Exception& AError) {
  using TFailure = TSFUpdateTransfer::TFailure;
  if (dynamic_cast<const EHttpBodyTooLarge*>(&AError)) return TFailure::TooLarge;
  if (dynamic_cast<const HttpStatusError*>(&AError)) return TFailure::Refused;
  if (dynamic_cast<const EHttpError*>(&AError)) return TFailure::NoConnection;
  return TFailure::Other;
}

}  // namespace

std::shared_ptr<TSFUpdateTransfer> TSFUpdateTransfer::Create() {
  return std::shared_ptr<TSFUpdateTransfer>(new TSFUpdateTransfer());
}

TSFUpdateTransfer::TSFUpdateTransfer() : FClient(std::make_unique<THttpClient>()) {}

// The worker uses this object through a bare pointer, so it has to be joined before the members
// go. Cancelling first keeps that wait short.
TSFUpdateTransfer::~TSFUpdateTransfer() {
  Cancel();
  Wait();
}

void TSFUpdateTransfer::Cancel() { FClient->Cancel(); }

void TSFUpdateTransfer::Wait() {
  // A thread cannot join itself, so a call from the worker returns at once.
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

bool TSFUpdateTransfer::Finished() const {
  const TState s = FState.load();
  return s != TState::Idle && s != TState::Running;
}

QString TSFUpdateTransfer::ProgressText() const {
  std::lock_guard lock(FLock);
  return FProgressText;
}

QString TSFUpdateTransfer::Error() const {
  std::lock_guard lock(FLock);
  return FError;
}

QByteArray TSFUpdateTransfer::Info() const {
  std::lock_guard lock(FLock);
  return FInfo;
}

QString TSFUpdateTransfer::InstallerFile() const {
  std::lock_guard lock(FLock);
  return FInstallerFile;
}

void TSFUpdateTransfer::SetProgress(qint64 ANow, qint64 ATotal) {
  // 150 of 600 bytes give "25 %". A total of 0 or less means the size is unknown and gives dots,
  // which also avoids a division by zero.
  const QString text = ATotal > 0 ? QStringLiteral("%1 %").arg(ANow * 100 / ATotal) : QStringLiteral("...");
  std::lock_guard lock(FLock);
  FProgressText = text;
}

// The error text is stored before the state: whoever sees a final state must already find the text
// that belongs to it.
void TSFUpdateTransfer::Finish(TState AState, const QString& AError) {
  {
    std::lock_guard lock(FLock);
    FError = AError;
  }
  FState.store(AState);
}

void TSFUpdateTransfer::Run(const std::function<void()>& AWork) {
  // Assigning to a std::thread that is still joinable ends the program, so the earlier worker is
  // joined first. This blocks the caller if that worker is still busy.
  Wait();
  // Set before the thread starts, so that a poll right after the start does not take the previous
  // transfer's final state for the new one's.
  FState.store(TState::Running);
  FFailure.store(TFailure::None);
  FClient->SetProgress([this](qint64 ANow, qint64 ATotal) { SetProgress(ANow, ATotal); });
  FThread = std::thread([this, AWork] {
    // Nothing escapes the thread: every failure ends in the state the window reads.
    try {
      AWork();
      Finish(TState::Succeeded, {});
    } catch (const EAbort&) {
      Finish(TState::Cancelled, {});
    } catch (const Exception& e) {
      // The cause is stored ahead of Finish for the same reason as the text: the state is the
      // signal that the rest may be read.
      FFailure.store(FailureOf(e));
      TraceLine(QStringLiteral("Update download failed: ") + e.Message());
      Finish(TState::Failed, e.Message());
    } catch (const std::exception& e) {
      FFailure.store(TFailure::Other);
      Finish(TState::Failed, QString::fromUtf8(e.what()));
    }
  });
}

void TSFUpdateTransfer::StartInfoDownload(const QString& AUrl) {
  Run([this, AUrl] {
    try {
      RequireHttps(AUrl);
      FClient->SetBodyCap(kInfoCap);
      FClient->SetDeadline(kInfoDeadlineSecs);
      const QByteArray body = FClient->Get(AUrl).Body;
      TraceLine(QStringLiteral("URL %1 downloaded successfully").arg(AUrl));
      std::lock_guard lock(FLock);
      FInfo = body;
    } catch (const EAbort&) {
      // A cancel goes on without the trace line below, which is meant for real failures.
      throw;
    } catch (const Exception&) {
      TraceLine(QStringLiteral("Unable to download from URL %1").arg(AUrl));
      throw;
    }
  });
}

void TSFUpdateTransfer::StartInstallerDownload(const QString& AUrl, const QString& AFolder, const QString& ASha256,
                                               qint64 ASize) {
  // The arguments are captured by value because the work outlives this call and the caller's
  // strings may be gone by then.
  Run([this, AUrl, AFolder, ASha256, ASize] { DownloadInstaller(AUrl, AFolder, ASha256, ASize); });
}

void TSFUpdateTransfer::DownloadInstaller(const QString& AUrl, const QString& AFolder, const QString& ASha256,
                                          qint64 ASize) {
  RequireHttps(AUrl);
  const QString name = SFInstallerFileName(AUrl);
  if (!QDir().mkpath(AFolder)) throw Exception(QStringLiteral("Cannot create the folder \"%1\"").arg(AFolder));
  // The temporary file lives in the target folder so the final rename stays on one device.
  const QString temp = AFolder + QStringLiteral("/Update") + NewGuidDigits() + QStringLiteral(".tmp");
  const QByteArray tempName = QFile::encodeName(temp);
  // O_EXCL makes the call fail if anything already has this name, and mode 0600 keeps the file to
  // the current user.
  TFdGuard fd(open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.Get() < 0) throw EOSError(errno, QStringLiteral("Cannot create \"%1\"").arg(temp));
  bool keep = false;
  // From here on every exception removes the temporary file. The flag is set only after the last
  // rename, when the temporary name no longer exists.
  struct TRemoveTemp {
    const QByteArray& Name;
    bool& Keep;
    ~TRemoveTemp() {
      if (!Keep) unlink(Name.constData());
    }
  } removeTemp{tempName, keep};

  QCryptographicHash hash(QCryptographicHash::Sha256);
  FClient->SetDeadline(kInstallerDeadlineSecs);
  // A server that sends more than it announced, or sends without end, must not fill the
  // disk that may be the very one being rescued.
  const qint64 limit = ASize >= 0 ? ASize : kSFInstallerCap;
  qint64 received = 0;
  const auto tooLarge = [&] {
    return Exception(QStringLiteral("The update download was stopped and removed: it is larger than %1 bytes")
                         .arg(limit));
  };
  FClient->GetTo(AUrl, [&](const char* AData, size_t ALength) {
    // Compared with what is left, and before anything is written: with a limit of 1000 and 900
    // received, a piece of 100 bytes still fits and one of 101 ends the download.
    if (qint64(ALength) > limit - received) throw tooLarge();
    received += qint64(ALength);
    hash.addData(QByteArrayView(AData, qsizetype(ALength)));
    size_t done = 0;
    // write may take only part of a piece, so the loop goes on from where it stopped; an
    // interruption by a signal is simply tried again.
    while (done < ALength) {
      const ssize_t n = write(fd.Get(), AData + done, ALength - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw EOSError(errno, QStringLiteral("Cannot write \"%1\"").arg(temp));
      done += size_t(n);
    }
  });
  // Too many bytes were already stopped in the callback, so what is caught here is a download that
  // ended short.
  if (ASize >= 0 && received != ASize)
    throw Exception(QStringLiteral("The update download was removed: it has %1 bytes, the update information "
                                   "names %2")
                        .arg(received)
                        .arg(ASize));
  // The data has to be on disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (fsync(fd.Get()) != 0) throw EOSError(errno, QStringLiteral("Cannot write \"%1\"").arg(temp));
  fd.Close();
  const QString expected = ASha256.trimmed().toLower();
  if (!expected.isEmpty() && QString::fromLatin1(hash.result().toHex()) != expected)
    throw Exception(QStringLiteral("The downloaded update does not match its published checksum and was removed."));

  const QString target = AFolder + QLatin1Char('/') + name;
  // exists() follows links and says no for one whose target is missing, yet such a link would
  // still block the rename; hence the second question.
  if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
    const QFileInfo info(name);
    const QString suffix = info.suffix();
    // "Setup.1.deb" has the suffix "deb" and the base "Setup.1", so the digits go between
    // "Setup.1" and ".deb".
    const QString base = suffix.isEmpty() ? name : name.left(name.size() - suffix.size() - 1);
    QString kept = AFolder + QLatin1Char('/') + base + NewGuidDigits();
    if (!suffix.isEmpty()) kept += QLatin1Char('.') + suffix;
    RenameNoReplace(target, kept);
  }
  // If another file has taken the name meanwhile, this raises and the new download is removed; the
  // older file then stays under the name it was moved to.
  RenameNoReplace(temp, target);
  keep = true;
  // Flag and path are set before the work returns, so they are in place when Run stores Succeeded.
  FVerified.store(!expected.isEmpty());
  std::lock_guard lock(FLock);
  FInstallerFile = target;
}

qint64 SFUpdateSizeValue(const QString& AText) {
  bool ok = false;
  const qint64 size = AText.trimmed().toLongLong(&ok);
  // "12 MB" or "-5" gives -1, which makes the download use the general cap, whereas "0" is a valid
  // size that lets no byte through.
  return ok && size >= 0 ? size : -1;
}

QString SFUpdateDownloadFolder(const QDate& AToday) {
  // There is one folder per day, so a second download on the same day may meet the first one's
  // installer and set it aside.
  return XdgUserDir(TXdgUserDir::Download) + QStringLiteral("/Brackenfold updates/") +
         AToday.toString(QStringLiteral("yyMMdd"));
}
