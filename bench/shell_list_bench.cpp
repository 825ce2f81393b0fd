// The shell list view over one large folder: the time to its first screen (the first
// paint that shows a screenful of rows) and to the full list, the sort by each column,
// select all, a refresh with one row and with every row selected, a scroll to the end,
// a move to a smaller folder while the large one still fills, and the smaller folder on
// its own; each with the longest time the GUI thread was held at once and the CPU time
// it spent in that slice. Then the same folder expanded, collapsed and expanded again
// in the wizard's add-files tree. `ls -f | wc -l` on the folder and a bare QDirIterator
// run in this process come first for comparison.
//
//   shell_list_bench [folder] [count] [small folder]
//     (default: new temporary folders of 100000 and of a fifth as many files)
#include "bench/GuiStallProbe.h"
#include "bench/WizardExpandBench.h"

#include "app/shell/listview/ShellListView.h"
#include "foundation/rtl/PathCodec.h"
#include "vfs/startup/FileSystemsStartup.h"

#include <QDirIterator>
#include <QFileInfo>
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
  const TActionTimer* Timer = nullptr;
  const TShellListModel* Model = nullptr;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && FirstPaint < 0 &&
        (Model->Count() >= kScreenRows || !Model->Filling()))
      FirstPaint = Timer->Elapsed();
    return QObject::eventFilter(watched, event);
  }
};

void Pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A folder of `count` files, one in seven with a few bytes.
void MakeFolder(const QString& AFolder, int ACount) {
  ::mkdir(PathCodec::Encode(AFolder).constData(), 0755);
  for (int i = 0; i < ACount; ++i) {
    const QByteArray name = PathCodec::Encode(AFolder) + "/file-" + QByteArray::number(i) + ".dat";
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT, 0644);
    if (fd >= 0) {
      if (i % 7 == 0) (void)!::write(fd, name.constData(), name.size());
      ::close(fd);
    }
  }
  std::printf("made %d files in %s\n", ACount, qPrintable(AFolder));
}

// Shows the folder and waits for the full list; first screen and figures.
TActionFigures ShowFolder(TOVShellListView& AView, TPaintWatch& AWatch, TActionTimer& ATimer, const QString& AFolder,
                          qint64& AFirstScreen) {
  AWatch.FirstPaint = -1;
  ATimer.Start();
  AView.SelectFolder(AFolder);
  while ((AView.Model()->Filling() || AWatch.FirstPaint < 0) && ATimer.Elapsed() < 300000)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
  AFirstScreen = AWatch.FirstPaint;
  return ATimer.Take();
}

// Runs the step and waits until the list has settled.
template <class TStep>
TActionFigures Timed(TOVShellListView& AView, TActionTimer& ATimer, TStep AStep) {
  ATimer.Start();
  AStep();
  const qint64 call = ATimer.Elapsed();
  while (AView.Model()->Filling() && ATimer.Elapsed() < 300000)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
  Pump(20);
  TActionFigures figures = ATimer.Take();
  figures.CallMs = call;
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  TProbeApplication app(argc, argv);
  QTemporaryDir temp;
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path() + QStringLiteral("/many");
  const int count = argc > 2 ? atoi(argv[2]) : 100000;
  const QString small = argc > 3 ? QString::fromLocal8Bit(argv[3]) : temp.path() + QStringLiteral("/fewer");
  // The view shows a missing folder as an empty one: a mistyped name would be timed as one.
  for (const QString& given : {argc > 1 ? folder : QString(), argc > 3 ? small : QString()})
    if (!given.isEmpty() && !QFileInfo(given).isDir()) {
      std::fprintf(stderr, "shell_list_bench: %s is not a folder\n", qPrintable(given));
      return 2;
    }
  if (argc <= 1) MakeFolder(folder, count);
  if (argc <= 3) MakeFolder(small, std::max(1, count / 5));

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
    TActionTimer timer;
    TPaintWatch watch;
    watch.Timer = &timer;
    watch.Model = view.Model();
    view.viewport()->installEventFilter(&watch);
    const TActionFigures fill = ShowFolder(view, watch, timer, folder, firstScreen);
    listed = fill.Ms;
    std::printf("list view: %d items, first screen at %lld ms, full list at %lld ms\n", view.Model()->Count(),
                static_cast<long long>(firstScreen), static_cast<long long>(listed));
    PrintAction("fill", fill);
    // The floor under any fill: the view lays out every row after each change of rows.
    QElapsedTimer layout;
    layout.start();
    view.doItemsLayout();
    std::printf("the view's own layout of every row: %lld ms\n", static_cast<long long>(layout.elapsed()));

    static const char* const kColumns[] = {"sort by name", "sort by size", "sort by type", "sort by modified"};
    for (int column = 0; column < 4; ++column)
      PrintAction(kColumns[column], Timed(view, timer, [&] { view.SetColumnIndexToSortBy(column); }));
    PrintAction("sort by modified, backwards", Timed(view, timer, [&] { view.SetSortBackOrder(true); }));
    PrintAction("refresh (F5) back to the default order", Timed(view, timer, [&] {
                  view.SetSortBackOrder(false);
                  view.SetColumnIndexToSortBy(-1);
                  view.selectionModel()->setCurrentIndex(
                      view.Model()->index(10, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                  view.Refresh();
                }));
    PrintAction("select all", Timed(view, timer, [&] { view.selectAll(); }));
    PrintAction("refresh (F5), all selected", Timed(view, timer, [&] { view.Refresh(); }));
    PrintAction("sort by size, all selected", Timed(view, timer, [&] { view.SetColumnIndexToSortBy(1); }));
    view.SetColumnIndexToSortBy(-1);
    view.clearSelection();
    PrintAction("scroll to the end in 50 steps", Timed(view, timer, [&] {
                  for (int step = 0; step < 50; ++step) {
                    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() * step / 49);
                    QCoreApplication::processEvents();
                  }
                }));

    // The icon grid and the flowing list lay their items out themselves.
    PrintAction("icons style", Timed(view, timer, [&] { view.SetViewStyle(vsIcon); }));
    PrintAction("icons style, refresh (F5)", Timed(view, timer, [&] { view.Refresh(); }));
    PrintAction("list style", Timed(view, timer, [&] { view.SetViewStyle(vsList); }));
    PrintAction("list style, refresh (F5)", Timed(view, timer, [&] { view.Refresh(); }));
    PrintAction("details style", Timed(view, timer, [&] { view.SetViewStyle(vsReport); }));

    qint64 smallScreen = -1;
    PrintAction("to the smaller folder", ShowFolder(view, watch, timer, small, smallScreen));
    PrintAction("the large folder again, then the smaller one while it fills", Timed(view, timer, [&] {
                  view.SelectFolder(folder);
                  Pump(100);
                  view.SelectFolder(small);
                }));
    std::printf("smaller folder: %d items, first screen at %lld ms\n", view.Model()->Count(),
                static_cast<long long>(smallScreen));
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
  std::printf("wizard: %d nodes\n", expand.Nodes);
  PrintAction("wizard expand", expand.Expand);
  PrintAction("wizard collapse", expand.Collapse);
  PrintAction("wizard expand again", expand.ExpandAgain);
  PrintAction("wizard closed", expand.Close);
  return 0;
}
