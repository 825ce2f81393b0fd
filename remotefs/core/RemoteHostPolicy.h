#pragma once
// How every remote file system judges what a server did and what it costs: the one
// home of the rules the FTP folders, the online storage, ranged HTTP and model items
// share.
//
// - Progress: an attempt that brought a byte. The host is healthy again.
// - Barren: an answer that reached the file and brought nothing (a refused range, an
//   answer that ends where it began). A few in a row at one place end the file there:
//   asking again cannot change it.
// - Brief: a failure below the file (no connection, a reset, a drop, a busy server's
//   5xx). Retried after a pause that grows with each; when the pauses are spent it is
//   left to the copy engine's re-reads, never taken for the end of the file. Too many
//   in a row across the host pause the host.
// - Deadline: the server let a whole deadline pass (silent or trickling). The host is
//   paused at once: another attempt would only wait the deadline again.
// A paused host ends the next files and reads from it at once with the reason, for
// kPausedMs; then one attempt goes through (the probe) and decides again. Every pause
// waits on the calling thread's cancel signal, so a cancel ends it.

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

enum class TRemoteAttempt { Progress, Barren, Brief, Deadline };

class TRemoteHostPolicy {
 public:
  // Barren answers in a row at one place before the file ends there.
  static constexpr int kMaxBarrenAttempts = 3;
  // Paused retries of one read after brief failures, before it is left to the re-reads.
  static constexpr int kBriefRetries = 3;
  // The pause after the first brief failure in a row; it doubles up to the most.
  static constexpr int kPauseFirstMs = 250;
  static constexpr int kPauseMaxMs = 8000;
  // Failures in a row across the host that pause it.
  static constexpr int kMaxFailuresInRow = 6;
  // How long a paused host ends files at once; one attempt per this time gets through.
  static constexpr int kPausedMs = 30000;

  // AServer names the server in the reasons ("127.0.0.1:21"); AWhat is what its failures
  // are counted in ("connections", "requests").
  explicit TRemoteHostPolicy(QString AServer, QString AWhat = QStringLiteral("requests"));

  // The server as the reasons name it.
  void SetServer(const QString& AServer);
  // What an attempt against the host did, with the failure's text.
  void Note(TRemoteAttempt AOutcome, const QString& AReason = QString());

  struct TPause {
    bool Deadline = false;  // paused by a deadline that passed (else by failures in a row)
    QString Reason;         // the text a file ended by the pause carries
  };
  // The pause in force, when there is one. With ATakeProbe, a pause that ran out lets
  // this one attempt through and starts the next period, so a server that still fails
  // costs one attempt per period.
  std::optional<TPause> Paused(bool ATakeProbe = false);
  // The pause before the next attempt after the failures in a row so far (0: none).
  int PauseBeforeNextMs() const;
  // The pause after the Nth brief failure in a row (from 1).
  static int BriefPauseMs(int AFailuresInRow);

  // Milliseconds of a clock that never goes back; tests step it.
  std::function<long long()> Clock;
  // Waits a pause on the calling thread's cancel signal (EUserAbort when cancelled);
  // tests record it.
  std::function<void(int AMs)> Sleep;

 private:
  std::optional<TPause> PausedLocked() const;
  mutable std::mutex FLock;
  QString FServer;
  QString FWhat;
  int FFailuresInRow = 0;
  long long FLastFailureMs = 0;
  QString FLastFailure;
  bool FDeadline = false;
};

// What one read does next after an attempt, by the host's rules (see TRemoteHostPolicy).
// One per read position: bytes that arrive start a new count.
class TRemoteReadAttempts {
 public:
  enum class TNext {
    Again,     // ask again (after a brief failure, the pause has been waited)
    EndHere,   // the file ends here for good: barren answers in a row, or a paused host
    Leave,     // a brief failure that outlasted the pauses: the re-reads take it up
  };
  explicit TRemoteReadAttempts(TRemoteHostPolicy& AHost) : FHost(AHost) {}
  // Before an attempt: the host's pause ends the read at once (Reason() says why). A
  // pause that ran out lets this attempt through as the period's probe; AForAttempt
  // false only asks (opening a file, before its first attempt).
  bool HostPaused(bool AForAttempt = true);
  // After an attempt at APosition. EUserAbort when a cancel ends a pause.
  TNext After(TRemoteAttempt AOutcome, long long APosition, const QString& AReason = QString());
  const QString& Reason() const { return FReason; }

 private:
  void At(long long APosition);
  TRemoteHostPolicy& FHost;
  long long FAt = -1;
  int FBarren = 0;
  int FBrief = 0;
  QString FReason;
};

// The policy of a server every stream and file system of the process shares, by its
// address ("http://host:port"). Entries live for the process.
// AServer names it in reasons ("host:port").
std::shared_ptr<TRemoteHostPolicy> RemoteHostPolicyOf(const QString& AServerKey, const QString& AServer);
// Forgets the server's state (a host disposed of, a test's peer gone).
void ForgetRemoteHostPolicy(const QString& AServerKey);
