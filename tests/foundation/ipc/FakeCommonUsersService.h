#pragma once
// A common-users-folder service written from the requests it must answer, run in a
// forked child: files and stamps in memory, every request text logged to a file when
// it ends. A few file names make it answer brokenly or change its state, so tests can
// drive it through the client's own requests.

#include "foundation/ipc/CommonUsersServiceRequests.h"
#include "foundation/text/HashedStringList.h"
#include "foundation/text/LiteTools.h"

#include "ChannelTestSupport.h"

#include <poll.h>

#include <QFile>
#include <QStringList>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

// Answers a file request with a fixed text in place of the stored content.
inline const std::map<QString, QString> kCannedAnswers = {
    {"not-hex", "HELLO WORLD"}, {"odd", "ABC"}, {"lower", "4a"}, {"soon", "soon"}, {"empty", ""},
    {"upper-true", "TRUE"},     {"yes", "yes"},
};

// Asked whether they exist, these names change the service (the answer is False):
// it marks the default channel stopped and drops it ...
inline const QString kStopServing = QStringLiteral("stop-serving");
// ... marks the coordinator inactive and goes on serving ...
inline const QString kGoInactive = QStringLiteral("go-inactive");
// ... or does both and ends.
inline const QString kStopAndEnd = QStringLiteral("stop-and-end");

struct TFakeCommonUsersService {
  std::string LogPath;
  // Ends after this many requests to close a default channel.
  int ClosesToServe = 1;
  // When set, the service starts (opens its coordinator and marks itself active) only
  // once a byte arrives here. It can so be forked before the test has threads of its
  // own: a child forked later inherits open channel objects and their locks.
  int StartFd = -1;
  // When set, the service also ends on a byte or end of file here, once no request is
  // pending.
  int EndFd = -1;
  // A busy service: a request on the coordinator waits this long before it is taken.
  int CoordinatorDelayMs = 0;

  // The child's exit code: 0 when it ended as asked; 4 past its deadline; 5 when the
  // start signal never came; 3 when the log could not be written.
  int Run() const {
    if (StartFd >= 0 && !Readable(StartFd, 10000)) return 5;
    TCommonUserFolderCoordinatorInstructionChannel coordinator(GenerousTimings());
    coordinator.OpenAsServer(kCoordinatorChannelMemSize, kCoordinatorChannelMemSize);
    coordinator.MarkServerAsActive();
    std::unique_ptr<TCommonUserFolderServerDefaultInstructionChannel> channel;
    std::map<QString, QByteArray> files;
    std::map<QString, qint64> stamps;
    std::set<QString> programs;
    QStringList log;
    int closes = 0;

    auto reply = [](TInterprocessInstructionChannel& c, const QString& answer) {
      c.SetInstructionsToRemoteSync(answer);
    };
    auto canned = [](const QString& name, const QString& otherwise) {
      auto it = kCannedAnswers.find(name);
      return it == kCannedAnswers.end() ? otherwise : it->second;
    };
    auto stopServing = [&] {
      channel->MarkServerAsStopped();
      channel.reset();
    };

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
      TInterprocessInstructionChannel* from = nullptr;
      if (coordinator.IsRemoteValueSet()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(CoordinatorDelayMs));
        from = &coordinator;
      } else if (channel && channel->IsRemoteValueSet())
        from = channel.get();
      if (!from) {
        if (EndFd >= 0 && Readable(EndFd, 0)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      const QString text = from->GetInstructionsFromRemoteSync();
      log << text;
      TUTF8RTHashedStringList request;
      request.SetCommaText(text);
      const QString command = request.Values("Command");
      const QString param = request.Values("Param");
      if (command == "CreateApplicationDefaultChannel") {
        // The old channel goes first: dropping it removes the names the new one takes.
        channel.reset();
        // Ready before the request counts as read: the client opens it right after.
        channel = std::make_unique<TCommonUserFolderServerDefaultInstructionChannel>(param.toLongLong(),
                                                                                     GenerousTimings());
        channel->OpenAsServer(kDefaultChannelMemSize, kDefaultChannelMemSize);
        channel->MarkServerAsStarted();
        from->MarkMessageFromRemoteAsRead();
        continue;
      }
      from->MarkMessageFromRemoteAsRead();
      if (command == "CloseApplicationDefaultChannel") {
        if (channel) stopServing();
        ended = ++closes >= ClosesToServe;
      } else if (command == "RegisterProgram") {
        programs.insert(param);
      } else if (command == "UnRegisterProgram") {
        reply(*from, programs.erase(param) ? "True" : "False");
      } else if (command == "DeleteFile") {
        files.erase(param);
      } else if (command == "GetFileStamp") {
        reply(*from, canned(param, QString::number(stamps[param])));
      } else if (command == "IsFileExists") {
        // Changed before the answer, so the client sees the change from its next request on.
        const bool stop = (param == kStopServing || param == kStopAndEnd) && channel;
        if (stop) channel->MarkServerAsStopped();
        if (param == kGoInactive || param == kStopAndEnd) coordinator.MarkServerAsInactive();
        reply(*from, canned(param, files.count(param) ? "True" : "False"));
        if (stop) channel.reset();
        ended = param == kStopAndEnd;
      } else if (command == "ReadFile") {
        reply(*from, canned(param, QString::fromLatin1(EncodeViewable(files[param]))));
      } else if (command == "WriteFile") {
        files[param] = DecodeViewable(request.Values("File").toLatin1());
        if (request.Values("IncFileStamp") == "True") ++stamps[param];
      }
    }
    QFile out(QString::fromStdString(LogPath));
    if (!out.open(QIODevice::WriteOnly)) return 3;
    out.write(log.join('\n').toUtf8());
    return std::chrono::steady_clock::now() < deadline ? 0 : 4;
  }

  // The requests the service logged, one a line.
  static QStringList Logged(const std::string& logPath) {
    QFile log(QString::fromStdString(logPath));
    if (!log.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(log.readAll()).split('\n');
  }

 private:
  static bool Readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) > 0;
  }
};
