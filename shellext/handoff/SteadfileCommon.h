#pragma once
// The extension's side of handing a copy or move to the main program: where the
// program is (ExecPath.ini), the user's interface language, the command text in a new
// shared segment and the start of the program that reads it, and the selection the
// shell gives a handler when it initialises it.

#include "foundation/ipc/GlobalShareMem.h"

#include <QIcon>
#include <QString>
#include <QStringList>

#include <memory>

class IDataObjectLite;
class TStringList;

// ExecPath.ini: $STEADFILE_COMMON_APPDATA when set; else the system's copy in /var/lib
// when there is one (written by an installation as root); else the common folder of
// the main program.
QString SteadfileSettingsExecPath();
// The program named in ExecPath.ini ([Steadfile] ExecPath), links resolved. Raises the store's
// "Failed to locate ..." error when the file, section or key is missing, and refuses a
// program that another user could have chosen or replaced: the file, the program and
// every folder and link on the way to either must belong to root or to this user and be
// writable by nobody else (a sticky folder only holding an entry of root or this user);
// the program must be an absolute path to an executable regular file.
QString SteadfilePath();

// The language file chosen in the user's Steadfile.ini ([Language] FilePath); empty
// without one.
QString LanguageFileName();
// Loads that file into the language manager; errors are shown and go no further.
void InitializeSFLanguageData();

// Starts the program with the arguments and "/Silent". Raises "Failed to start
// Steadfile. Error code %d" (the errno) when it cannot be started.
void ScheduleCopy(const QStringList& AArguments);

// The command a handler hands off: Cmd=DoCopy, Source, Target (left out when empty)
// and MoveContents.
QString SFBuildCopyCommand(const QStringList& ASources, const QString& ATarget, bool AMove);

// The hand-off sequence: frees the previous transfer, writes the command into a new
// segment of its UTF-8 length plus 1 plus AExtraBytes (a segment of that name that
// already exists is refused), and starts the program with
// Cmd=MemCmd MemFileName=<name> MemFileSize=<size> /Silent. The segment stays in
// ATransfer; when the program cannot be started it is removed again.
void SFHandOffCommand(const QStringList& ASources, const QString& ATarget, bool AMove, int AExtraBytes,
                      std::unique_ptr<TGlobalShareMem>& ATransfer);

// Transfers of handler objects that are gone: closed when the library unloads.
void SFParkTransfer(std::unique_ptr<TGlobalShareMem> ATransfer);
void SFCloseParkedTransfers();
int SFParkedTransferCount();

// The target folder and the selection from a handler's initialisation. False when the
// folder is given but is no existing folder, when a selected name is neither an
// existing regular file nor a folder (the names found so far are then dropped), or when
// there is no selection.
bool ReadInitializeParams(const char* AFolder, IDataObjectLite* AData, QString& ATarget,
                          TStringList& ASources);

// The icon drawn beside the menu items: the program's own icon.
QIcon GetImageHandleForPath(const QString& APath, bool AOpenIcon, bool ALargeIcon);
