#include "shellext/handoff/SteadfileCommon.h"

#include "foundation/language/LangTools.h"
#include "foundation/options/IniTools.h"
#include "foundation/platform/FileIO.h"
#include "foundation/platform/IconRegistry.h"
#include "foundation/platform/NamedObjects.h"
#include "foundation/platform/SystemFolders.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Format.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/StringList.h"
#include "foundation/rtl/TextLookup.h"
#include "foundation/rtl/Trace.h"
#include "foundation/system/ShellTools.h"
#include "shellext/com/ErrorBox.h"
#include "shellext/com/ShellInterfaces.h"
#include "shellext/handoff/TrustedPath.h"

#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr std::int64_t kStaleSegmentSeconds = 600;
const QString kExecPathTail = QStringLiteral("/Orvane/Steadfile/ExecPath.ini");

bool IsRegularOrFolder(const QByteArray& APath, bool AFolderOnly) {
  struct stat st;
  if (::stat(APath.constData(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) || (!AFolderOnly && S_ISREG(st.st_mode));
}

std::mutex gParkedLock;
// Its destructor runs when the library unloads and closes what is left (the segments'
// files stay for the program to read).
std::vector<std::unique_ptr<TGlobalShareMem>>& Parked() {
  static std::vector<std::unique_ptr<TGlobalShareMem>> parked;
  return parked;
}

// The program named in ExecPath.ini, opened once: what is started is this descriptor.
TTrustedFile OpenSteadfileProgram() {
  const QString iniFile = SteadfileSettingsExecPath();
  // Whoever can write the file or the program, or a folder or link on the way to either,
  // decides what runs under this user.
  const TTrustedFile ini = SFOpenTrustedFile(iniFile, false, true);
  TINIOptions options;
  if (ini.IsOpen()) {
    // Read through the checked descriptor, never by the name again.
    options.SetFileName(PathCodec::Decode(ini.DescriptorName()));
    options.Load();
  }
  const QString program = options.GetAsString(QStringLiteral("Steadfile/ExecPath"));
  return SFOpenTrustedFile(program, true);
}

}  // namespace

QString SteadfileSettingsExecPath() {
  const char* over = std::getenv("STEADFILE_COMMON_APPDATA");
  if (over && over[0] == '/') return CommonAppDataFolder() + kExecPathTail;
  const QString system = QStringLiteral("/var/lib") + kExecPathTail;
  if (::access(PathCodec::Encode(system).constData(), F_OK) == 0) return system;
  return CommonAppDataFolder() + kExecPathTail;
}

QString SteadfilePath() {
  return OpenSteadfileProgram().Path();
}

QString LanguageFileName() {
  const QString settings = XdgConfigHome() + QStringLiteral("/Orvane/Steadfile/Steadfile.ini");
  if (::access(PathCodec::Encode(settings).constData(), F_OK) != 0) return {};
  TINIOptions ini;
  ini.SetFileName(settings);
  ini.Load();
  return ini.GetAsStringDef(QStringLiteral("Language/FilePath"), {});
}

void InitializeSFLanguageData() {
  try {
    const QString file = LanguageFileName();
    if (!file.isEmpty() && IsRegularOrFolder(PathCodec::Encode(file), false))
      LocaleManager().LoadLocale(file);
  } catch (...) {
    SFShowShellException(std::current_exception());
  }
}

void ScheduleCopy(const QStringList& AArguments) {
  const TTrustedFile program = OpenSteadfileProgram();
  QStringList arguments = AArguments;
  arguments.prepend(program.Path());
  arguments.append(QStringLiteral("/Silent"));
  pid_t pid = 0;
  const int rc = SFStartFromDescriptor(program, arguments, pid);
  if (rc != 0)
    throw Exception(FormatTranslated(QStringLiteral("USteadfileCommon_FailedToStart"),
                                     QStringLiteral("Failed to start Steadfile. Error code %d"), {rc}));
  TraceLine(QStringLiteral("Steadfile started, process %1").arg(pid));
}

QString SFBuildCopyCommand(const QStringList& ASources, const QString& ATarget, bool AMove) {
  TStringList sources;
  sources.AddStrings(ASources);
  TStringList command;
  command.SetValue(QStringLiteral("Cmd"), QStringLiteral("DoCopy"));
  command.SetValue(QStringLiteral("Source"), sources.CommaText());
  command.SetValue(QStringLiteral("Target"), ATarget);
  command.SetValue(QStringLiteral("MoveContents"), AMove ? QStringLiteral("True") : QStringLiteral("False"));
  return command.CommaText();
}

void SFHandOffCommand(const QStringList& ASources, const QString& ATarget, bool AMove, int AExtraBytes,
                      std::unique_ptr<TGlobalShareMem>& ATransfer) {
  const QString text = SFBuildCopyCommand(ASources, ATarget, AMove);
  ATransfer.reset();
  // Segments a program never read (it crashed, or was not the program) would stay in the
  // runtime folder until logout. No one holds them, and a program reads its segment
  // right after it starts.
  try {
    TNamedSharedMemory::SweepStale(kStaleSegmentSeconds);
  } catch (const Exception& e) {
    TraceException(e);
  }
  // Names of damaged media travel as their own bytes.
  const QByteArray bytes = PathCodec::Encode(text);
  auto transfer = std::make_unique<TGlobalShareMem>();
  transfer->CreateNewMapping(NewHandOverMappingName(), std::int32_t(bytes.size() + 1 + AExtraBytes));
  if (transfer->MemFileHandle()->AlreadyExisted()) {
    // Never write into a segment someone else made under our new name.
    transfer->CloseMapping();
    throw ECheckError(QStringLiteral("The hand-over segment exists already"));
  }
  transfer->SetAsString(bytes);
  ATransfer = std::move(transfer);
  const QString name = ATransfer->MappingName();
  try {
    ScheduleCopy({QStringLiteral("Cmd=MemCmd"), QStringLiteral("MemFileName=") + name,
                  QStringLiteral("MemFileSize=%1").arg(ATransfer->MemSize())});
  } catch (...) {
    // Nobody will read it: it must not stay in the runtime folder.
    ATransfer->MemFileHandle()->Unlink();
    throw;
  }
}

void SFParkTransfer(std::unique_ptr<TGlobalShareMem> ATransfer) {
  if (!ATransfer) return;
  std::lock_guard lock(gParkedLock);
  Parked().push_back(std::move(ATransfer));
}

void SFCloseParkedTransfers() {
  std::lock_guard lock(gParkedLock);
  Parked().clear();
}

int SFParkedTransferCount() {
  std::lock_guard lock(gParkedLock);
  return int(Parked().size());
}

bool ReadInitializeParams(const char* AFolder, IDataObjectLite* AData, QString& ATarget,
                          TStringList& ASources) {
  ATarget.clear();
  if (AFolder) ATarget = PathCodec::Decode(QByteArray(AFolder));
  if (!ATarget.isEmpty()) {
    QString folder = ATarget;
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
    if (!IsRegularOrFolder(PathCodec::Encode(folder), true)) return false;
  }
  if (AData && AData->QueryDropFiles() == S_OK) {
    const std::uint32_t count = AData->DragQueryFile(0xFFFFFFFFu, nullptr, 0);
    QStringList found;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t length = AData->DragQueryFile(i, nullptr, 0);
      QByteArray name(qsizetype(length) + 1, '\0');
      name.resize(AData->DragQueryFile(i, name.data(), length + 1));
      // Only files and folders: pipes, sockets and devices are nothing to copy.
      if (name.isEmpty() || !IsRegularOrFolder(name, false)) return false;
      found.append(PathCodec::Decode(name));
    }
    ASources.AddStrings(found);
  }
  return ASources.Count() > 0;
}

QIcon GetImageHandleForPath(const QString& APath, bool AOpenIcon, bool ALargeIcon) {
  QIcon icon = QIcon::fromTheme(QStringLiteral("steadfile"));
  if (icon.isNull())
    icon = QIcon::fromTheme(IconRegistry().NameOf(GetImageIndexForPath(APath, AOpenIcon, ALargeIcon)));
  return icon;
}
