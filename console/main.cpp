#include "console/ConsoleActions.h"
#include "foundation/logs/InMemoryLog.h"
#include "foundation/rtl/PathCodec.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
  // The service's answers are traced from the first line on.
  InitializeInMemoryLog();
  QCoreApplication app(argc, argv);
  // Lossless: a path of damaged media may hold bytes that are not UTF-8.
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments.append(PathCodec::Decode(QByteArray(argv[i])));
  return SFConsoleMain(arguments, stdout);
}
