// The folder picker opened at a folder holding a folder whose listing does not answer
// and one that cannot be read (bench/picker-stall.sh mounts them): how long the picker
// takes to show the folder's children, and the longest GUI-thread stall meanwhile and
// while the medium keeps stalling.
//
//   picker_stall_bench FOLDER [seconds of stall to watch, default 5]
#include "bench/GuiStallProbe.h"
#include "vfs/core/BackgroundListing.h"
#include "vfs/core/FileSystemManager.h"
#include "vfs/picker/FSBrowseForFolderFM.h"
#include "vfs/startup/FileSystemsStartup.h"

#include <QFileInfo>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  TProbeApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER [seconds]\n", argv[0]);
    return 2;
  }
  const QString folder = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
  const int watchMs = (argc > 2 ? std::atoi(argv[2]) : 5) * 1000;
  InitializeFileSystemManager();
  // The folder's parent is the only root: the figures are the folder's, not the machine's.
  const QString parent = QFileInfo(folder).absolutePath();
  FolderPickerHooks().ShellRoot = [parent](int special) -> ICommonFSItemPtr {
    return special == kPickerComputer ? FileSystemManager()->GetItemByFullName(parent) : nullptr;
  };
  FolderPickerHooks().UserRoots = nullptr;

  TActionTimer timer;
  TActionFigures opened, shown, watched;
  QString path = folder;
  QTimer poll;
  int phase = 0;
  QElapsedTimer watch;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    TfmFSBrowseForFolder* form = TfmFSBrowseForFolder::Cached();
    if (!form->isVisible()) return;
    QTreeWidgetItem* node = form->FoldersView->currentItem();
    if (phase == 0 && !form->Walking() && node) {
      opened = timer.Take();
      timer.Start();
      node->setExpanded(true);
      phase = 1;
    } else if (phase == 1 && node && node->childCount() > 0 && form->ListingsUnderWay() <= 1) {
      // Every child answered but the stalling one.
      shown = timer.Take();
      timer.Start();
      watch.start();
      phase = 2;
    } else if (phase == 2 && watch.elapsed() >= watchMs) {
      watched = timer.Take();
      poll.stop();
      form->accept();
    }
  });
  poll.start(1);
  timer.Start();
  TfmFSBrowseForFolder::DoBrowse(nullptr, QStringLiteral("Pick"), path, false);
  PrintAction("open at the folder", opened);
  PrintAction("expand: readable children shown", shown);
  PrintAction("while the listing stalls", watched);
  std::printf("listings still waiting on the medium: %d\n", TBackgroundListing::Running());
  std::printf("longest GUI-thread stall: %lld ms (target < 100)\n",
              static_cast<long long>(std::max({opened.StallMs, shown.StallMs, watched.StallMs})));
  TfmFSBrowseForFolder::Empty();
  // A listing stuck on the medium is not waited for: the process ends without it.
  std::fflush(stdout);
  std::_Exit(0);
}
