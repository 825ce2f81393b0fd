/*
 * Turns each operation on the common users folder into one comma text of Name=Value entries, sends
 * it through an instruction channel and decodes what comes back. The coordinator channel carries
 * requests about the process itself, while file requests go over the process's own default
 * channel, which the coordinator must have been asked to create first. Requests whose outcome
 * matters are sent synchronously and may be followed by reading an answer; closing, deleting and
 * writing are sent asynchronously and report nothing back. A request and its answer share one
 * channel, so callers must not interleave them.
 */
#include "foundation/ipc/CommonUsersServiceRequests.h"

#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Streams.h"
#include "foundation/text/HashedStringList.h"
#include "foundation/text/LiteTools.h"
#include "foundation/text/WideTools.h"

#include <unistd.h>

#include <initializer_list>
#include <utility>

namespace {

using TRequestItem = std::pair<const char*, QString>;

// The request's comma text, entries in the order given.
QString RequestText(std::initializer_list<TRequestItem> AItems) {
  // A query for a.txt becomes Command=IsFileExists,Param=a.txt.
  TUTF8RTHashedStringList list;
  for (const auto& [name, value] : AItems) list.Add(QLatin1String(name) + QLatin1Char('=') + value);
  return list.CommaText();
}

// Must be the number the default channel was constructed with, or the service and this process
// would mean different channels.
QString OwnProcessId() {
  return QString::number(qint64(getpid()));
}

// Call once after a synchronous request that has an answer. The text is copied before it is marked
// as read, since the mark tells the service that its message has been taken.
QString Answer(TInterprocessInstructionChannel& AChannel) {
  QString answer = AChannel.GetInstructionsFromRemoteSync();
  AChannel.MarkMessageFromRemoteAsRead();
  return answer;
}

// An empty or unexpected answer counts as false and raises nothing, unlike a broken stamp or
// broken content.
bool IsTrue(const QString& AAnswer) {
  return AAnswer.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
}

// File content comes as upper-case hexadecimal pairs. Anything else is a broken
// answer and must not be taken for the content itself.
QByteArray DecodeContent(const QString& AAnswer, const QString& AFileName) {
  // "4F4B" passes, "4F4" fails on its length and "4f4B" on its lower-case letter. An empty answer
  // passes as empty content.
  bool valid = AAnswer.size() % 2 == 0;
  for (QChar c : AAnswer) {
    const char16_t u = c.unicode();
    if (!valid) break;
    valid = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'F');
  }
  Check(valid,
        QStringLiteral("The common users folder service gave no valid content of \"%1\"").arg(AFileName));
  // Only digits and A to F are left here, so the Latin-1 conversion loses nothing.
  return DecodeViewable(AAnswer.toLatin1());
}

}  // namespace

// ---------------------------------------------------------------------------------
// Channels

TCommonUserFolderCoordinatorInstructionChannel::TCommonUserFolderCoordinatorInstructionChannel(
    const TInstructionChannelTimings& ATimings)
    : TInterprocessInstructionChannel(kCoordinatorChannelName, ATimings) {}

TCommonUserFolderServerInstructionChannel::TCommonUserFolderServerInstructionChannel(
    const QString& AName, const TInstructionChannelTimings& ATimings)
    : TInterprocessInstructionChannel(kServerChannelNamePrefix + AName, ATimings) {}

// Spells out the full name that the default channel's constructors build in two steps; change both
// together.
QString DefaultChannelName(std::int64_t AProcessId) {
  return kServerChannelNamePrefix + kDefaultChannelNamePrefix + QString::number(qint64(AProcessId));
}

// The base is constructed first because the event's name is derived from CommonName(). Channels of
// the same name therefore share one stop mark.
TCommonUserFolderServerDefaultInstructionChannel::TCommonUserFolderServerDefaultInstructionChannel(
    std::int64_t AProcessId, const TInstructionChannelTimings& ATimings)
    : TCommonUserFolderServerInstructionChannel(
          kDefaultChannelNamePrefix + QString::number(qint64(AProcessId)), ATimings),
      FServerIsStopped(TNamedEvent::Create(QStringLiteral("Global\\ServerIsStopped") + CommonName(), true,
                                           false, Security())) {}

// The service backend asks this before each operation and reconnects when the mark is set.
bool TCommonUserFolderServerDefaultInstructionChannel::IsServerStopped() const {
  return FServerIsStopped.IsSet();
}

void TCommonUserFolderServerDefaultInstructionChannel::MarkServerAsStopped() {
  FServerIsStopped.SetEvent();
}

// While the mark stays set, the backend would drop and rebuild its channels before every
// operation.
void TCommonUserFolderServerDefaultInstructionChannel::MarkServerAsStarted() {
  FServerIsStopped.ResetEvent();
}

// ---------------------------------------------------------------------------------
// Coordinator requests

void AskForCreateApplicationDefaultChannel(TCommonUserFolderCoordinatorInstructionChannel& AChannel) {
  // Synchronous because Connect opens the default channel right after this call.
  AChannel.SetInstructionsToRemoteSync(
      RequestText({{"Command", QStringLiteral("CreateApplicationDefaultChannel")},
                   {"Param", OwnProcessId()},
                   {"Client", WideParamStr(0)}}));
}

void AskForCloseApplicationDefaultChannel(TCommonUserFolderCoordinatorInstructionChannel& AChannel) {
  // Returns before the service has taken the request, so Disconnect waits for that itself before
  // dropping the channel.
  AChannel.SetInstructionsToRemoteAsync(RequestText(
      {{"Command", QStringLiteral("CloseApplicationDefaultChannel")}, {"Param", OwnProcessId()}}));
}

void RegisterProgram(TCommonUserFolderCoordinatorInstructionChannel& AChannel, const QString& AProgramName) {
  AChannel.SetInstructionsToRemoteSync(
      RequestText({{"Command", QStringLiteral("RegisterProgram")}, {"Param", AProgramName}}));
}

bool UnRegisterProgram(TCommonUserFolderCoordinatorInstructionChannel& AChannel,
                       const QString& AProgramName) {
  AChannel.SetInstructionsToRemoteSync(
      RequestText({{"Command", QStringLiteral("UnRegisterProgram")}, {"Param", AProgramName}}));
  return IsTrue(Answer(AChannel));
}

// ---------------------------------------------------------------------------------
// File requests

void DeleteFile(TCommonUserFolderServerDefaultInstructionChannel& AChannel, const QString& AFileName) {
  // No answer is read, so a failed deletion goes unnoticed here.
  AChannel.SetInstructionsToRemoteAsync(
      RequestText({{"Command", QStringLiteral("DeleteFile")}, {"Param", AFileName}}));
}

std::int64_t GetOrvaneCommonUsersFileStamp(TCommonUserFolderServerDefaultInstructionChannel& AChannel,
                                           const QString& AFileName) {
  AChannel.SetInstructionsToRemoteSync(
      RequestText({{"Command", QStringLiteral("GetFileStamp")}, {"Param", AFileName}}));
  const QString answer = Answer(AChannel);
  bool ok = false;
  // "42" gives 42; empty text, "0x10" or a number beyond 64 bits leaves ok false.
  const qint64 stamp = answer.toLongLong(&ok, 10);
  // Read as 0, a broken answer would look like a missing file and get it overwritten.
  Check(ok, QStringLiteral("The common users folder service gave no valid stamp of \"%1\"").arg(AFileName));
  return stamp;
}

bool IsOrvaneCommonUsersFileExists(TCommonUserFolderServerDefaultInstructionChannel& AChannel,
                                   const QString& AFileName) {
  AChannel.SetInstructionsToRemoteSync(
      RequestText({{"Command", QStringLiteral("IsFileExists")}, {"Param", AFileName}}));
  return IsTrue(Answer(AChannel));
}

void ReadStreamFromOrvaneCommonUsersFile(TCommonUserFolderServerDefaultInstructionChannel& AChannel,
                                         const QString& AFileName, TStream& ATarget) {
  AChannel.SetInstructionsToRemoteSync(
      RequestText({{"Command", QStringLiteral("ReadFile")}, {"Param", AFileName}}));
  // The whole answer is checked and decoded before the target is touched, so a broken one writes
  // nothing.
  const QByteArray content = DecodeContent(Answer(AChannel), AFileName);
  ATarget.WriteBuffer(content.constData(), content.size());
}

void WriteStreamToOrvaneCommonUsersFile(TCommonUserFolderServerDefaultInstructionChannel& AChannel,
                                        const QString& AFileName, TStream& ASource, bool AIncFileStamp) {
  // With size 10 and position 4, 6 bytes are sent; a position past the end gives 0 instead of a
  // negative length.
  const qint64 left = qMax<qint64>(0, ASource.Size() - ASource.Position());
  QByteArray bytes(left, Qt::Uninitialized);
  // Read may deliver fewer bytes than asked; shrinking keeps the uninitialised tail out of the
  // file.
  bytes.resize(ASource.Read(bytes.data(), left));
  AChannel.SetInstructionsToRemoteAsync(RequestText({{"Command", QStringLiteral("WriteFile")},
                                                     {"Param", AFileName},
                                                     {"File", QString::fromLatin1(EncodeViewable(bytes))},
                                                     {"IncFileStamp", BoolAsStr(AIncFileStamp)}}));
}
