// The shell list view over one large folder: the time to its first screen (the first
// paint that shows a screenful of rows) and to the full list, the column sort, a
// refresh and a scroll to the end, each with the longest time the GUI thread was held
// at once; then the same folder expanded in the wizard's add-files tree. `ls -f | wc -l`
// on the folder and a bare QDirIterator run in this process come first for comparison.
//
//   shell_list_bench [folder] [count]     (default: a new temporary folder, 100000)
#include "bench/GuiStallProbe.h"
#include "bench/WizardExpandBench.h"

#include "app/shell/listview/ShellListView.h"
#include "foundation/rtl/PathCodec.h"
#include "vfs/startup/FileSystemsStartup.h"

#include <QDirIterator>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Rows that fill the bench's window.
constexpr int kScreenRows = 30;

// Notes the first paint that shows a screenful of rows (or the whole folder).
class TPaintWatch : public QObject {
 public:
  qint64 FirstPaint = -1;
  const QElapsedTimer* Clock = nullptr;
  const TShellListModel* Model = nullptr;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && FirstPaint < 0 &&
        (Model->Count() >= kScreenRows || (!Model->Filling() && Model->Count() > 0)))
      FirstPaint = Clock->elapsed();
    return QObject::eventFilter(watched, event);
  }
};

void Pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void WaitFilled(const TOVShellListView& view, const QElapsedTimer& clock) {
  while (view.Model()->Filling() && clock.elapsed() < 300000)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

void PrintStall(const char* what, qint64 ms, const TStallMeter& stall) {
  const TProbeApplication* probe = TProbeApplication::Instance();
  std::printf("%s: %lld ms; GUI thread held at most %lld ms (longest event %.1f ms, %s)\n", what,
              static_cast<long long>(ms), static_cast<long long>(stall.Longest()), probe->LongestMs(),
              qPrintable(probe->LongestWhat()));
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  TProbeApplication app(argc, argv);
  QTemporaryDir temp;
  QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path() + QStringLiteral("/many");
  const int count = argc > 2 ? atoi(argv[2]) : 100000;
  if (argc <= 1) {
    ::mkdir(PathCodec::Encode(folder).constData(), 0755);
    for (int i = 0; i < count; ++i) {
      const QByteArray name = PathCodec::Encode(folder) + "/file-" + QByteArray::number(i) + ".dat";
      const int fd = ::open(name.constData(), O_WRONLY | O_CREAT, 0644);
      if (fd >= 0) {
        if (i % 7 == 0) (void)!::write(fd, name.constData(), name.size());
        ::close(fd);
      }
    }
    std::printf("made %d files in %s\n", count, qPrintable(folder));
  }

  QElapsedTimer clock;
  clock.start();
  QProcess ls;
  ls.setProgram(QStringLiteral("ls"));
  ls.setArguments({QStringLiteral("-f"), folder});
  ls.start();
  ls.waitForFinished(-1);
  const qint64 lsLines = ls.readAllStandardOutput().count('\n');
  const qint64 lsMs = clock.elapsed();
  std::printf("ls -f | wc -l: %lld lines in %lld ms\n", static_cast<long long>(lsLines), static_cast<long long>(lsMs));

  clock.restart();
  qint64 iterated = 0;
  for (QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System); it.hasNext();) {
    it.next();
    ++iterated;
  }
  const qint64 iteratorMs = std::max<qint64>(1, clock.elapsed());
  std::printf("QDirIterator: %lld entries in %lld ms\n", static_cast<long long>(iterated),
              static_cast<long long>(iteratorMs));

  qint64 listed = 0;
  qint64 firstScreen = -1;
  {
    TOVShellListView view;
    view.resize(900, 700);
    view.show();
    Pump(100);
    TPaintWatch watch;
    watch.Clock = &clock;
    watch.Model = view.Model();
    view.viewport()->installEventFilter(&watch);
    TStallMeter stall;

    clock.restart();
    stall.Reset();
    app.ResetLongest();
    view.SelectFolder(folder);
    while ((view.Model()->Filling() || watch.FirstPaint < 0) && clock.elapsed() < 300000)
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    listed = clock.elapsed();
    firstScreen = watch.FirstPaint;
    std::printf("list view: %d items, first screen at %lld ms, full list at %lld ms\n", view.Model()->Count(),
                static_cast<long long>(firstScreen), static_cast<long long>(listed));
    PrintStall("list view fill", listed, stall);
    // The floor under any fill: the view lays out every row after each change of rows.
    QElapsedTimer layout;
    layout.start();
    view.doItemsLayout();
    std::printf("the view's own layout of every row: %lld ms\n", static_cast<long long>(layout.elapsed()));

    clock.restart();
    stall.Reset();
    app.ResetLongest();
    view.SetColumnIndexToSortBy(1);
    const qint64 sortCall = clock.elapsed();
    WaitFilled(view, clock);
    std::printf("(the call that starts the sort: %lld ms)\n", static_cast<long long>(sortCall));
    PrintStall("sort by size", clock.elapsed(), stall);

    clock.restart();
    stall.Reset();
    app.ResetLongest();
    view.SetColumnIndexToSortBy(-1);
    view.selectionModel()->setCurrentIndex(view.Model()->index(10, 0),
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    view.Refresh();
    WaitFilled(view, clock);
    PrintStall("refresh (F5)", clock.elapsed(), stall);

    clock.restart();
    stall.Reset();
    app.ResetLongest();
    for (int step = 0; step < 50; ++step) {
      view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() * step / 49);
      QCoreApplication::processEvents();
    }
    PrintStall("scroll to the end in 50 steps", clock.elapsed(), stall);
  }
  if (lsMs > 0) std::printf("ratio list view / ls -f: %.1f\n", static_cast<double>(listed) / static_cast<double>(lsMs));
  std::printf("ratio list view / QDirIterator: %.1f; first screen %s 300 ms\n",
              static_cast<double>(listed) / static_cast<double>(iteratorMs),
              firstScreen >= 0 && firstScreen <= 300 ? "within" : "over");

  InitializeFileSystemManager();
  SFWizardPorts().HandleException = [](const std::exception_ptr&) { std::fprintf(stderr, "wizard: error\n"); };
  const TWizardExpandResult expand = WizardExpandBench(folder);
  if (!expand.Found) {
    std::printf("wizard: the folder could not be connected\n");
    return 1;
  }
  std::printf("wizard expand: %d nodes in %lld ms; GUI thread held at most %lld ms (longest event %.1f ms, %s)\n",
              expand.Nodes, static_cast<long long>(expand.Milliseconds), static_cast<long long>(expand.LongestStall),
              expand.LongestEventMs, qPrintable(expand.LongestEvent));
  return 0;
}
