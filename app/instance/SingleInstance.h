#pragma once
// One running instance per user serves the commands of later starts. The instance
// holds an exclusive lock on "<title>.lock" in the user's runtime folder and listens
// on the Unix socket "<title>.sock" beside it. A later start connects and sends one
// frame: wParam and dwData (both 1025 for a command), the byte length, and the command
// text as UTF-8. The instance answers with one 32-bit value after it has run the
// command, so the sender waits for the command to be processed. Peers of another uid
// are refused on both sides.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class QSocketNotifier;

inline constexpr const char* kSFInstanceTitle = "SteadfileHiddenD318D09751FE452FBD7F990E3CD1BFA2";
inline constexpr std::uint32_t kSFCopyDataCommand = 1025;
// Far above any command text; a bigger frame is refused unread.
inline constexpr std::uint32_t kSFMaxHandOverBytes = 4 * 1024 * 1024;

// True while some process holds the instance lock (this process included).
bool SFInstanceRunning();

// Sends a frame to the running instance and waits for its answer without a time limit.
// -1 when no instance listens (after retrying the connection for up to ARetryMs while
// the lock is held); otherwise the answer (1: taken).
int SFSendHandOver(const QString& ACommand, int ARetryMs = 0, std::uint32_t AWParam = kSFCopyDataCommand,
                   std::uint32_t ADwData = kSFCopyDataCommand);
// The same with raw bytes as the text (tests send broken frames with it).
int SFSendHandOverBytes(const QByteArray& AText, int ARetryMs, std::uint32_t AWParam, std::uint32_t ADwData,
                        std::uint32_t ALength);

class TSFInstanceServer : public QObject {
  Q_OBJECT

 public:
  // Runs one command text; returns when it has been processed. Main thread.
  using TCommandHandler = std::function<void(const QString& ACommand)>;

  explicit TSFInstanceServer(TCommandHandler AHandler, QObject* AParent = nullptr);
  ~TSFInstanceServer() override;

  // Takes the lock and listens; false when another process holds the lock.
  bool Start();
  // Gives the title back: stops listening, removes the socket, releases the lock.
  void Stop();
  bool Started() const { return FLockFd >= 0; }

 private:
  struct TConnection;
  void Accept();
  void ReadFrom(int AFd);
  void Drop(int AFd);

  TCommandHandler FHandler;
  int FLockFd = -1;
  int FListenFd = -1;
  QByteArray FSocketPath;
  QSocketNotifier* FAcceptNotifier = nullptr;
  std::map<int, std::unique_ptr<TConnection>> FConnections;
};
