#pragma once
// Expands one folder in the wizard's add-files tree on the offscreen platform: the
// folder is connected as a custom root (not listed yet, as a user would add it), then
// expanded, collapsed and expanded again; reports for each step the time until the
// tree is painted and the longest time the GUI thread was held meanwhile.

#include "bench/GuiStallProbe.h"

#include "app/wizard/pages/MainTasksAddFilesToCopyFrame.h"
#include "app/wizard/pages/MainTasksBeginFrame.h"
#include "app/wizard/window/MainTasksWizardFM.h"
#include "app/wizard/window/WizardPorts.h"

#include <QRadioButton>
#include <QTreeWidget>

struct TWizardExpandResult {
  bool Found = false;
  int Nodes = 0;
  // Until the nodes are in and painted; then collapsed, and expanded again.
  TActionFigures Expand;
  TActionFigures Collapse;
  TActionFigures ExpandAgain;
  // The wizard closed with the folder open.
  TActionFigures Close;
};

// Notes a paint of the widget it watches.
class TPaintSeen : public QObject {
 public:
  bool Seen = false;
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
    if (AEvent->type() == QEvent::Paint) Seen = true;
    return QObject::eventFilter(AWatched, AEvent);
  }
};

// A new wizard, shown, on the add-files page of a copy task (the caller deletes it).
inline TFrMainTasksAddFilesToCopy* OpenAddFilesPage(TfmMainTasksWizard*& AWizard) {
  AWizard = new TfmMainTasksWizard;
  AWizard->Prepare();
  AWizard->show();
  auto* begin = dynamic_cast<TFrMainTasksBegin*>(AWizard->CurrentFrame());
  begin->TaskButton(0)->setChecked(true);
  AWizard->NextClick();
  return dynamic_cast<TFrMainTasksAddFilesToCopy*>(AWizard->CurrentFrame());
}

// Needs the file-system manager initialized.
inline TWizardExpandResult WizardExpandBench(const QString& AFolder) {
  TWizardExpandResult result;
  TfmMainTasksWizard* wizard = nullptr;
  TFrMainTasksAddFilesToCopy* page = OpenAddFilesPage(wizard);
  SFWizardPorts().ConnectCustomFolder = [AFolder](QWidget*, QString& APath) {
    APath = AFolder;
    return true;
  };
  page->ConnectCustomFolderClick();
  QTreeWidget* tree = page->Tree();
  QTreeWidgetItem* node = nullptr;
  for (int i = 0; i < tree->topLevelItemCount() && !node; ++i)
    if (SFNodeSnapShot(tree->topLevelItem(i))->FullName() == AFolder) node = tree->topLevelItem(i);
  if (node) {
    result.Found = true;
    TActionTimer timer;
    TPaintSeen painted;
    tree->viewport()->installEventFilter(&painted);
    // Each step until the tree has laid the rows out and painted them, as the window's
    // own event loop gets to it.
    const auto step = [&](bool AExpand) {
      timer.Start();
      painted.Seen = false;
      if (AExpand)
        tree->expandItem(node);
      else
        tree->collapseItem(node);
      tree->viewport()->update();
      while (!painted.Seen && timer.Elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
      return timer.Take();
    };
    result.Expand = step(true);
    result.Nodes = node->childCount();
    result.Collapse = step(false);
    result.ExpandAgain = step(true);
    timer.Start();
    delete wizard;
    QCoreApplication::processEvents();
    result.Close = timer.Take();
    return result;
  }
  delete wizard;
  return result;
}
