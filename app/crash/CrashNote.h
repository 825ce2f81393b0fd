#pragma once
// A fatal signal ends the process before any dialog can run. The handler only leaves a
// short note (signal number and time) with async-signal-safe calls; the next start
// finds it and offers to send a report about it.

#include <QString>

#include <optional>

// The note's file in the user's data folder.
QString SFCrashNoteFile();
// Installs the handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT; the note goes to
// AFile (default: SFCrashNoteFile()). The signal then takes its default course.
void SFInstallCrashNoteHandlers(const QString& AFile = QString());
// The note's text for the report, or nothing; the note is removed either way.
std::optional<QString> SFTakeCrashNote(const QString& AFile = QString());
// The note's text, or nothing (also for a note that is not one); the note stays.
std::optional<QString> SFReadCrashNote(const QString& AFile = QString());
void SFRemoveCrashNote(const QString& AFile = QString());
