#pragma once
// The update check's downloads on a worker thread of their own. The window only looks at
// this shared state (from a timer); the worker never touches the window, so a window
// closed during a download leaves nothing behind that writes into it.

#include <QByteArray>
#include <QString>

#include <QDate>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class THttpClient;

// No installer of this program comes near this; a feed that names no size gets no more.
inline constexpr qint64 kSFInstallerCap = 512ll * 1024 * 1024;

class TSFUpdateTransfer {
 public:
  enum class TState { Idle, Running, Succeeded, Failed, Cancelled };
  // Why a transfer failed: the site was not reached, it answered with an error status,
  // its answer passed the size bound, or the request was refused before it went out.
  enum class TFailure { None, NoConnection, Refused, TooLarge, Other };

  static std::shared_ptr<TSFUpdateTransfer> Create();
  ~TSFUpdateTransfer();

  // The update information, kept in memory.
  void StartInfoDownload(const QString& AUrl);
  // The installer into AFolder (made with all missing levels) under its checked name. It
  // is written to a private temporary file there, checked against the SHA-256 (hex; empty:
  // no check), and only then renamed into place; an older file of that name is kept under
  // the name with 32 hexadecimal digits before its extension. The download stops, and its
  // file is removed, past ASize bytes (the size the feed names) or, when the feed names
  // none (ASize < 0), past kSFInstallerCap.
  void StartInstallerDownload(const QString& AUrl, const QString& AFolder, const QString& ASha256,
                              qint64 ASize = -1);

  // Any thread; the running download ends promptly.
  void Cancel();
  // Waits for the worker (after a cancel this is short).
  void Wait();

  TState State() const { return FState.load(); }
  bool Finished() const;
  QString ProgressText() const;
  QString Error() const;
  QByteArray Info() const;
  QString InstallerFile() const;
  // True when the installer matched a published SHA-256.
  bool InstallerVerified() const { return FVerified.load(); }
  TFailure Failure() const { return FFailure.load(); }

 private:
  TSFUpdateTransfer();
  void Run(const std::function<void()>& AWork);
  void DownloadInstaller(const QString& AUrl, const QString& AFolder, const QString& ASha256, qint64 ASize);
  void SetProgress(qint64 ANow, qint64 ATotal);
  void Finish(TState AState, const QString& AError);

  std::unique_ptr<THttpClient> FClient;
  std::thread FThread;
  std::atomic<TState> FState{TState::Idle};
  std::atomic<bool> FVerified{false};
  std::atomic<TFailure> FFailure{TFailure::None};
  mutable std::mutex FLock;  // the texts below
  QString FProgressText;
  QString FError;
  QByteArray FInfo;
  QString FInstallerFile;
};

// The size item of the feed ("size", in bytes): -1 when it is missing or not a number.
qint64 SFUpdateSizeValue(const QString& AText);

// "Brackenfold updates/<yymmdd>" in the user's download folder.
QString SFUpdateDownloadFolder(const QDate& AToday);
