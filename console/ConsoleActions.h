#pragma once
// The console helper's switches and actions. Messages go to the given stream; every
// action returns its exit code: 0 when it did what was asked (after a job: the job
// ended, which says nothing about its errors), 1 on any failure.

#include <QString>
#include <QStringList>

#include <cstdio>

// The usage text, also shown for no arguments.
QString SFConsoleUsage();
// The help page of the command keys and switches in the data folder.
QString SFCommandLineHelpPage();

// Runs the action the arguments name.
int SFConsoleMain(const QStringList& AArguments, std::FILE* AOut);

int SFRegisterShellServer(bool ARegister, std::FILE* AOut);
int SFShellNotifyReload(std::FILE* AOut);
// Copies the old shared settings folder into the new one when only the old exists.
int SFMoveSettings(const QString& AOldFolder, const QString& ANewFolder, std::FILE* AOut);
int SFStopAll(std::FILE* AOut);

// Starts the main program with the arguments and an end-of-job event, waits for the
// event in slices and tells the command's outcome (TSFCommandWait). Between slices it
// looks whether the program or a running instance is still there to set it; when
// neither is, it fails.
// AProgram: the program to start (empty: SFMainProgramFile()).
int SFRunMainProgramAndWait(const QStringList& AArguments, std::FILE* AOut, const QString& AProgram = {},
                            int ASliceMs = 10000);

// The main program next to the helper: "steadfile", else "steadfile-portable".
QString SFMainProgramFile();
// The argument list joined for messages: blanks between, quoted where needed.
QString SFJoinArguments(const QStringList& AArguments);
