#pragma once
// The channels and requests through which a process talks to the common-users-folder
// service: a coordinator channel shared by every process, through which a process
// registers itself and asks for a private default channel, and that default channel,
// through which it reads and writes files addressed relative to the common folder.
// A request is a Name=Value list sent as its comma text.

#include "foundation/ipc/InstructionChannel.h"

#include <QString>

#include <cstdint>

class TStream;

inline const QString kCoordinatorChannelName =
    QStringLiteral("CommonUserFolderCoordinatorInstructionChannel7C507C6448BA4ADAA3E3D22FBE10084B");
inline const QString kServerChannelNamePrefix = QStringLiteral("CommonUserFolderServerInstructionChannel");
inline const QString kDefaultChannelNamePrefix =
    QStringLiteral("DefaultF64668D343CD4A0E9D17E413D6B5D80AProcessId");
// Bytes of each direction's shared memory.
inline constexpr std::int32_t kCoordinatorChannelMemSize = 4096;
inline constexpr std::int32_t kDefaultChannelMemSize = 65536;

class TCommonUserFolderCoordinatorInstructionChannel : public TInterprocessInstructionChannel {
 public:
  explicit TCommonUserFolderCoordinatorInstructionChannel(const TInstructionChannelTimings& ATimings = {});
};

class TCommonUserFolderServerInstructionChannel : public TInterprocessInstructionChannel {
 public:
  explicit TCommonUserFolderServerInstructionChannel(const QString& AName,
                                                     const TInstructionChannelTimings& ATimings = {});
};

// The private channel of one process, named after its process identifier. The service
// marks it stopped when it stops serving it.
class TCommonUserFolderServerDefaultInstructionChannel : public TCommonUserFolderServerInstructionChannel {
 public:
  explicit TCommonUserFolderServerDefaultInstructionChannel(std::int64_t AProcessId,
                                                            const TInstructionChannelTimings& ATimings = {});

  bool IsServerStopped() const;
  void MarkServerAsStopped();
  void MarkServerAsStarted();

 private:
  TNamedEvent FServerIsStopped;
};

// The default channel's name for a process.
QString DefaultChannelName(std::int64_t AProcessId);

// Coordinator requests. The process identifier is this process's.
void AskForCreateApplicationDefaultChannel(TCommonUserFolderCoordinatorInstructionChannel& AChannel);
void AskForCloseApplicationDefaultChannel(TCommonUserFolderCoordinatorInstructionChannel& AChannel);
void RegisterProgram(TCommonUserFolderCoordinatorInstructionChannel& AChannel, const QString& AProgramName);
bool UnRegisterProgram(TCommonUserFolderCoordinatorInstructionChannel& AChannel, const QString& AProgramName);

// File requests on the default channel; paths are relative to the common folder.
void DeleteFile(TCommonUserFolderServerDefaultInstructionChannel& AChannel, const QString& AFileName);
// ECheckError when the answer is not a decimal number.
std::int64_t GetOrvaneCommonUsersFileStamp(TCommonUserFolderServerDefaultInstructionChannel& AChannel,
                                           const QString& AFileName);
bool IsOrvaneCommonUsersFileExists(TCommonUserFolderServerDefaultInstructionChannel& AChannel,
                                   const QString& AFileName);
// Appends the file's bytes at the target's position. ECheckError when the answer is
// not upper-case hexadecimal pairs; nothing is written then.
void ReadStreamFromOrvaneCommonUsersFile(TCommonUserFolderServerDefaultInstructionChannel& AChannel,
                                         const QString& AFileName, TStream& ATarget);
// Sends the source's bytes from its position to its end.
void WriteStreamToOrvaneCommonUsersFile(TCommonUserFolderServerDefaultInstructionChannel& AChannel,
                                        const QString& AFileName, TStream& ASource, bool AIncFileStamp);
