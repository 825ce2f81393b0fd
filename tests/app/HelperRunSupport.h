#pragma once
// steadfile-cmd run as a script runs it, with nobody at the screen: what it said, how it
// ended, and whether the program started for it ended by itself.

#include "foundation/rtl/PathCodec.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <unistd.h>
#include <csignal>

#include <chrono>
#include <thread>

struct THelperRun {
  bool Ended = false;
  int ExitCode = -1;
  QString Said;
  // The program started for the command was gone within half a minute of the helper.
  bool ProgramEnded = false;
};

// The ids of running programs whose command line holds an argument that contains the text.
inline QList<pid_t> SteadfileProgramsWith(const QString& AText) {
  QList<pid_t> found;
  const QByteArray wanted = PathCodec::Encode(AText);
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool number = false;
    const pid_t pid = entry.toInt(&number);
    if (!number || pid == ::getpid()) continue;
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!cmdline.open(QIODevice::ReadOnly)) continue;
    const QList<QByteArray> arguments = cmdline.readAll().split('\0');
    if (arguments.isEmpty() || !arguments.first().endsWith("steadfile")) continue;
    for (const QByteArray& argument : arguments)
      if (argument.contains(wanted)) found.append(pid);
  }
  return found;
}

// Runs the helper and waits up to a minute for it, then up to half a minute more for the
// program whose command line holds AMarker; whatever is left then is ended here.
inline THelperRun RunSteadfileHelper(const QProcessEnvironment& AEnvironment, const QStringList& AArguments,
                                     const QString& AMarker) {
  QProcess helper;
  helper.setProcessEnvironment(AEnvironment);
  helper.setProcessChannelMode(QProcess::MergedChannels);
  helper.start(QStringLiteral(SF_PROGRAM_DIR "/steadfile-cmd"), AArguments);
  THelperRun run;
  if (!helper.waitForStarted(10000)) return run;
  run.Ended = helper.waitForFinished(60000);
  if (!run.Ended) {
    helper.kill();
    helper.waitForFinished(5000);
  }
  run.ExitCode = helper.exitCode();
  run.Said = QString::fromLocal8Bit(helper.readAll());
  QElapsedTimer timer;
  timer.start();
  while (!SteadfileProgramsWith(AMarker).isEmpty() && timer.elapsed() < 30000)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  run.ProgramEnded = SteadfileProgramsWith(AMarker).isEmpty();
  for (pid_t pid : SteadfileProgramsWith(AMarker)) ::kill(pid, SIGKILL);
  return run;
}
