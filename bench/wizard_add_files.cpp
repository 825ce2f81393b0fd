// Adds one large folder to the wizard's copy list on the offscreen platform and
// reports how long the totals took against `du -s` on the same tree, and the longest
// stretch the GUI thread went without serving its events meanwhile. With --expand,
// expands the folder in the add-files tree instead, collapses and expands it again,
// and reports how long each took to show and the longest stall of each.
//
// With --import, imports a task file naming the folder as its source and reports how
// long the import took and the longest stall meanwhile (bench/wizard-stall.sh gives it
// a folder whose listing stalls).
//
//   wizard_add_files <folder>            (bench/wizard-add-files.sh makes the trees)
//   wizard_add_files --expand <folder>
//   wizard_add_files --import <folder>
#include "bench/WizardExpandBench.h"

#include "app/wizard/pages/MainTasksAddFilesToCopyFrame.h"
#include "app/wizard/pages/MainTasksBeginFrame.h"
#include "app/wizard/window/MainTasksWizardFM.h"
#include "app/wizard/window/WizardPorts.h"
#include "foundation/options/XmlTools.h"
#include "foundation/text/SteadfileCommon.h"
#include "vfs/core/FileSystemManager.h"
#include "vfs/startup/FileSystemsStartup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>

namespace {
qint64 DuMilliseconds(const QString& AFolder) {
  QElapsedTimer timer;
  timer.start();
  QProcess du;
  du.setStandardOutputFile(QProcess::nullDevice());
  du.start(QStringLiteral("du"), {QStringLiteral("-s"), AFolder});
  du.waitForFinished(-1);
  return timer.elapsed();
}
}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  TProbeApplication app(argc, argv);
  const bool expand = argc >= 3 && QByteArray(argv[1]) == "--expand";
  const bool import = argc >= 3 && QByteArray(argv[1]) == "--import";
  if (argc < 2 || (argc >= 3 && !expand && !import)) {
    std::fprintf(stderr, "usage: wizard_add_files [--expand|--import] <folder>\n");
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[argc >= 3 ? 2 : 1]);
  InitializeFileSystemManager();
  SFWizardPorts().HandleException = [](const std::exception_ptr&) { std::fprintf(stderr, "error\n"); };

  if (import) {
    QTemporaryDir dir;
    const QString task = dir.filePath(QStringLiteral("task.xml"));
    {
      TXMLOptions store(task);
      store.SetWideString(QStringLiteral("Wizard/TFrMainTasksBegin/Command"), QStringLiteral("RecoverDamagedDataFiles"));
      store.SetWideString(QStringLiteral("Wizard/TFrMainTasksAddFilesToCopy/Path/Id0"), folder);
      store.SetWideString(QStringLiteral("Wizard/TFrMainTasksSelectTargetFolder/Path"), dir.path());
      store.Save();
    }
    auto* wizard = new TfmMainTasksWizard;
    wizard->Prepare();
    wizard->show();
    TActionTimer timer;
    QEventLoop loop;
    TActionFigures figures;
    QTimer::singleShot(0, [&] {
      timer.Start();
      wizard->ImportFromXml(task);
      figures = timer.Take();
      loop.quit();
    });
    loop.exec();
    PrintAction("import a task", figures);
    std::printf("longest GUI-thread stall during the import: %lld ms (target <= 100)\n",
                static_cast<long long>(figures.StallMs));
    delete wizard;
    return 0;
  }

  // Warm the caches the same way for both: one du first.
  DuMilliseconds(folder);
  const qint64 du = DuMilliseconds(folder);

  if (expand) {
    const TWizardExpandResult result = WizardExpandBench(folder);
    if (!result.Found) return 1;
    std::printf("%d nodes\n", result.Nodes);
    PrintAction("expand", result.Expand);
    PrintAction("collapse", result.Collapse);
    PrintAction("expand again", result.ExpandAgain);
    PrintAction("close the wizard", result.Close);
    return 0;
  }

  TfmMainTasksWizard* wizard = nullptr;
  TFrMainTasksAddFilesToCopy* page = OpenAddFilesPage(wizard);

  auto snap = std::make_unique<TFolderSnapShot>(nullptr);
  snap->Load(FileSystemManager()->GetItemByFullName(folder));
  TFolderSnapShot* root = snap.get();
  page->PossibleItems().push_back(std::move(snap));

  // A 5 ms heartbeat on the GUI thread: its longest gap is the longest stall.
  QElapsedTimer beat;
  qint64 worstGap = 0;
  QTimer heartbeat;
  heartbeat.setInterval(5);
  QObject::connect(&heartbeat, &QTimer::timeout, [&] {
    worstGap = std::max(worstGap, beat.restart());
  });
  heartbeat.start();
  beat.start();
  QElapsedTimer timer;
  timer.start();
  QEventLoop loop;
  qint64 ours = 0;
  int count = 0;
  qint64 total = 0;
  QTimer::singleShot(0, [&] {
    beat.restart();
    page->AddIntoCopyList(root);
    ours = timer.elapsed();
    worstGap = std::max(worstGap, beat.elapsed());
    count = page->GetItemCount();
    total = page->GetTotalSize();
    loop.quit();
  });
  loop.exec();
  heartbeat.stop();
  delete wizard;

  std::printf("items: %d, total: %s (%lld bytes)\n", count, SizeToText(total).toUtf8().constData(),
              static_cast<long long>(total));
  std::printf("du -s: %lld ms, wizard totals: %lld ms, ratio %.2f (target <= 2.00)\n", static_cast<long long>(du),
              static_cast<long long>(ours), du > 0 ? static_cast<double>(ours) / du : 0.0);
  std::printf("longest GUI-thread stall: %lld ms (target <= 100)\n", static_cast<long long>(worstGap));
  return 0;
}
