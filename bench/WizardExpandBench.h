#pragma once
// Expands one folder in the wizard's add-files tree on the offscreen platform: the
// folder is connected as a custom root (not listed yet, as a user would add it), then
// expanded; reports the time until its nodes are in and painted and the longest time
// the GUI thread was held meanwhile.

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
  qint64 Milliseconds = 0;
  qint64 LongestStall = 0;
  double LongestEventMs = 0;
  QString LongestEvent;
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
    TStallMeter stall;
    if (auto* probe = TProbeApplication::Instance()) probe->ResetLongest();
    QElapsedTimer timer;
    timer.start();
    tree->expandItem(node);
    // Until the tree has laid the rows out and painted them.
    tree->viewport()->repaint();
    result.Milliseconds = timer.elapsed();
    result.LongestStall = stall.Longest();
    result.Nodes = node->childCount();
    if (auto* probe = TProbeApplication::Instance()) {
      result.LongestEventMs = probe->LongestMs();
      result.LongestEvent = probe->LongestWhat();
    }
  }
  delete wizard;
  return result;
}
