#pragma once
// The program's main block, apart from main() so tests can reach its pieces.

#include <QStringList>

// The installation switches (Register, Initialization) run before any widget exists:
// package scripts call them as root without a display. True with the exit code when
// the arguments were such a switch (or were handed to the running instance).
bool SFRunHeadlessCommand(const QStringList& AArguments, int& AExitCode);

// "/Silent" anywhere, in any letter case: the main window is not shown at start.
bool SFSilentStart(const QStringList& AArguments);

// Runs the program; returns the process's exit code.
int SFRunProgram(int argc, char** argv);
