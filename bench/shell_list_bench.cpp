// The shell list view over one large folder: time to the first paint and to the full
// list, the column sort and a scroll to the end, with the longest time the GUI thread
// was held at once; `ls -f | wc -l` on the same folder and a bare QDirIterator run in this
// process come first for comparison.
//
//   shell_list_bench [folder] [count]     (default: a new temporary folder, 100000)
#include "app/shell/listview/ShellListView.h"

#include "foundation/rtl/PathCodec.h"

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEvent>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Notes the first paint that shows rows.
class TPaintWatch : public QObject {
 public:
  qint64 FirstPaint = -1;
  const QElapsedTimer* Clock = nullptr;
  const TShellListModel* Model = nullptr;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && FirstPaint < 0 && Model->Count() > 0) FirstPaint = Clock->elapsed();
    return QObject::eventFilter(watched, event);
  }
};

// The longest gap between the ticks of a 5 ms timer: how long the GUI thread was held.
class TStallMeter {
 public:
  TStallMeter() {
    FLast.start();
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      FLongest = std::max(FLongest, FLast.elapsed());
      FLast.restart();
    });
    FTimer.start(5);
  }
  // Counts the time since the last tick too.
  qint64 Longest() { return std::max(FLongest, FLast.elapsed()); }
  void Reset() {
    FLongest = 0;
    FLast.restart();
  }

 private:
  QTimer FTimer;
  QElapsedTimer FLast;
  qint64 FLongest = 0;
};

void Pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  QApplication app(argc, argv);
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
  view.SelectFolder(folder);
  while ((view.Model()->Filling() || watch.FirstPaint < 0) && clock.elapsed() < 120000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  const qint64 listed = clock.elapsed();
  std::printf("list view: %d items, full list at %lld ms, first paint with rows at %lld ms; GUI thread held at most %lld ms\n",
              view.Model()->Count(), static_cast<long long>(listed), static_cast<long long>(watch.FirstPaint),
              static_cast<long long>(stall.Longest()));

  clock.restart();
  stall.Reset();
  view.SetColumnIndexToSortBy(1);
  while (view.Model()->Filling() && clock.elapsed() < 120000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  std::printf("sort by size: %lld ms; GUI thread held at most %lld ms\n", static_cast<long long>(clock.elapsed()),
              static_cast<long long>(stall.Longest()));

  clock.restart();
  stall.Reset();
  for (int step = 0; step < 50; ++step) {
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() * step / 49);
    QCoreApplication::processEvents();
  }
  std::printf("scroll to the end in 50 steps: %lld ms; GUI thread held at most %lld ms\n",
              static_cast<long long>(clock.elapsed()), static_cast<long long>(stall.Longest()));
  if (lsMs > 0) std::printf("ratio list view / ls -f: %.1f\n", static_cast<double>(listed) / static_cast<double>(lsMs));
  std::printf("ratio list view / QDirIterator: %.1f (goal: within 3); first paint %s 300 ms\n",
              static_cast<double>(listed) / static_cast<double>(iteratorMs), watch.FirstPaint <= 300 ? "within" : "over");
  return 0;
}
