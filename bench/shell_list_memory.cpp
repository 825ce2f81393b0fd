// The program's size after showing a large folder again and again: the list view goes
// to the large folder and back to a small one, and the resident size is read after each
// return. With --program-allocator the bench first sets up the allocator as the
// program's start does.
//
//   shell_list_memory [--program-allocator] [folder] [count] [visits]
//     (default: a new temporary folder of 100000 files, eight visits)
#include "app/shell/listview/NodeMemory.h"
#include "app/shell/listview/ShellListView.h"
#include "foundation/rtl/PathCodec.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void Pump(int AMs) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < AMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Resident size in MB, from /proc.
long ResidentMB() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong() / 1024;
  return -1;
}

void MakeFolder(const QString& AFolder, int ACount) {
  ::mkdir(PathCodec::Encode(AFolder).constData(), 0755);
  for (int i = 0; i < ACount; ++i) {
    const QByteArray name = PathCodec::Encode(AFolder) + "/file-" + QByteArray::number(i) + ".dat";
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT, 0644);
    if (fd >= 0) ::close(fd);
  }
}

// Shows the folder until its list is whole; the time it took.
qint64 Show(TOVShellListView& AView, const QString& AFolder) {
  QElapsedTimer clock;
  clock.start();
  AView.SelectFolder(AFolder);
  // The fill may start after the call returns: wait for the folder's whole list.
  const auto shown = [&] {
    const TShellFolderPtr& root = AView.RootFolder();
    return root && QDir::cleanPath(root->RealPath()) == QDir::cleanPath(AFolder) && !AView.Model()->Filling() && AView.Model()->Count() > 0;
  };
  while (!shown() && clock.elapsed() < 300000)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
  return clock.elapsed();
}

}  // namespace

int main(int argc, char** argv) {
  int arg = 1;
  const bool programAllocator = argc > arg && std::strcmp(argv[arg], "--program-allocator") == 0;
  if (programAllocator) {
    SFLimitAllocatorArenas();
    ++arg;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  QApplication app(argc, argv);
  QTemporaryDir temp;
  const QString folder = argc > arg ? QString::fromLocal8Bit(argv[arg]) : temp.path() + QStringLiteral("/many");
  const int count = argc > arg + 1 ? atoi(argv[arg + 1]) : 100000;
  const int visits = argc > arg + 2 ? atoi(argv[arg + 2]) : 8;
  const QString small = temp.path() + QStringLiteral("/few");
  if (argc <= arg) MakeFolder(folder, count);
  MakeFolder(small, 6);

  TOVShellListView view;
  view.resize(900, 700);
  view.show();
  Show(view, small);
  Pump(200);
  std::printf("allocator: %s\n", programAllocator ? "the program's (one arena)" : "the C library's default");
  std::printf("start: %ld MB\n", ResidentMB());
  long first = -1;
  long last = -1;
  for (int visit = 1; visit <= visits; ++visit) {
    const qint64 ms = Show(view, folder);
    const long inFolder = ResidentMB();
    Show(view, small);
    // Nodes are freed off the GUI thread; give that a moment.
    Pump(500);
    last = ResidentMB();
    if (first < 0) first = last;
    std::printf("visit %d: shown in %lld ms, %ld MB there, %ld MB back in the small folder\n", visit,
                static_cast<long long>(ms), inFolder, last);
  }
  std::printf("after %d visits: %ld MB (after the first: %ld MB)\n", visits, last, first);
  return 0;
}
