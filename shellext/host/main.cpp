#include "foundation/rtl/Exceptions.h"
#include "shellext/host/ShellHost.h"

#include <QApplication>

#include <unistd.h>

#include <climits>

int main(int argc, char** argv) {
  QList<QByteArray> arguments;
  // File names stay bytes: damaged media carry names that are not UTF-8.
  for (int i = 1; i < argc; ++i) arguments.append(QByteArray(argv[i]));
  // Widgets (a handler may ask for a folder or show an error), without letting Qt read
  // options out of the file names.
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  char cwd[PATH_MAX];
  const QByteArray current = ::getcwd(cwd, sizeof cwd) ? QByteArray(cwd) : QByteArray("/");
  int exitCode;
  try {
    exitCode = SFRunShellHost(SFParseShellHostArguments(arguments, current), stderr);
  } catch (const Exception& e) {
    std::fprintf(stderr, "steadfile-shellhost: %s\n", e.Message().toLocal8Bit().constData());
    exitCode = 1;
  }
  if (SFShellHostLeftWorkRunning()) {
    // Its work is done: what still runs only reads, and must not meet the statics torn down.
    std::fflush(nullptr);
    ::_exit(exitCode);
  }
  return exitCode;
}
