// The wizard inside a main window on the offscreen screen: what shows at first view,
// and sizes that stay put when the user goes back and forth.
#include "tests/app/ScreenshotSupport.h"
#include "tests/app/wizard/WizardTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QTreeWidget>

#include <functional>

namespace {

// Hosts the wizard in an MDI sub window of a shown main window and checks its geometry there. Open
// builds the chain from main window to area to sub window to wizard, and calls Prepare once all of
// it is shown, so the tests measure laid-out pages. The tests then map widget rectangles into the
// viewports that clip them, or compare window sizes after repeated trips back to the first page.
// TearDown deletes the sub window, and the wizard inside it, while the fake ports are still
// installed.
class WizardFit : public WizardTest {
 protected:
  // The wizard opened in a main window as the program opens it.
  TfmMainTasksWizard* Open() {
    FMain.resize(600, 533);
    FArea = new QMdiArea(&FMain);
    FMain.setCentralWidget(FArea);
    FMain.show();
    auto* wizard = new TfmMainTasksWizard(nullptr);
    FSub = FArea->addSubWindow(wizard);
    FSub->resize(wizard->size() + QSize(8, 32));
    FSub->show();
    wizard->Prepare();
    // The condition stays false, so events are served for the whole 100 ms and pending layout and
    // resize requests settle before a test measures.
    WaitWithEvents([] { return false; }, 100);
    return wizard;
  }
  void TearDown() override {
    delete FSub;
    WizardTest::TearDown();
  }

  QMainWindow FMain;
  QMdiArea* FArea = nullptr;
  QMdiSubWindow* FSub = nullptr;
};

TEST_F(WizardFit, AllSixTasksShowAtFirstViewWhereTheScreenHasRoom) {
  TfmMainTasksWizard* wizard = Open();
  auto* begin = Begin(*wizard);
  auto* list = begin->findChild<QWidget*>(QStringLiteral("PanelTasks"));
  ASSERT_NE(list, nullptr);
  // A scroll area keeps its content in a viewport widget, so the list's parent is the viewport and
  // its grandparent the scroll area. Another container in between would make the cast yield null.
  auto* scroll = qobject_cast<QScrollArea*>(list->parentWidget()->parentWidget());
  ASSERT_NE(scroll, nullptr);
  const QSize screen = FMain.screen()->availableGeometry().size();
  ASSERT_GT(screen.height(), FMain.frameGeometry().height()) << "the screen has room to spare";
  EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0) << "the task list scrolls";
  QRadioButton* last = begin->TaskButton(TFrMainTasksBegin::kTaskCount - 1);
  QWidget* description = list->findChild<QWidget*>(QStringLiteral("FileNavigatorLabel"));
  ASSERT_NE(description, nullptr);
  for (QWidget* widget : {static_cast<QWidget*>(last), description}) {
    SCOPED_TRACE(widget->objectName().toStdString());
    const QRect shown(widget->mapTo(scroll->viewport(), QPoint(0, 0)), widget->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(shown)) << "below the list's view";
    const QRect inArea(widget->mapTo(FArea->viewport(), QPoint(0, 0)), widget->size());
    EXPECT_TRUE(FArea->viewport()->rect().contains(inArea)) << "below the main window's view";
  }
}

// On a 480 x 360 screen the task captions and descriptions wrap to the width the
// list gets: none runs beyond its right edge, and there is nothing to scroll to sideways.
TEST_F(WizardFit, OnASmallScreenTheTaskTextsWrapInsteadOfBeingCutOnTheRight) {
  TfmMainTasksWizard* wizard = Open();
  FMain.resize(480, 360);
  // The area does not stretch a normal sub window when it shrinks itself, so the sub window is
  // fitted to the viewport by hand.
  FSub->setGeometry(QRect(QPoint(0, 0), FArea->viewport()->size()));
  WaitWithEvents([] { return false; }, 100);
  auto* begin = Begin(*wizard);
  auto* list = begin->findChild<QWidget*>(QStringLiteral("PanelTasks"));
  ASSERT_NE(list, nullptr);
  auto* scroll = qobject_cast<QScrollArea*>(list->parentWidget()->parentWidget());
  ASSERT_NE(scroll, nullptr);
  EXPECT_TRUE(SFSaveScreenshot(&FMain, QStringLiteral("wizard-small-screen-begin")));
  EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0);
  // Without this the wrapping checks below would prove nothing, as unwrapped texts would fit too.
  ASSERT_LT(scroll->viewport()->width(), 420) << "the list is narrower than its texts in one line";
  std::vector<QWidget*> texts;
  for (int i = 0; i < TFrMainTasksBegin::kTaskCount; ++i) texts.push_back(begin->TaskButton(i));
  for (QLabel* label : list->findChildren<QLabel*>()) texts.push_back(label);
  ASSERT_EQ(texts.size(), 2u * TFrMainTasksBegin::kTaskCount);
  for (QWidget* text : texts) {
    SCOPED_TRACE(text->objectName().toStdString());
    const QRect shown(text->mapTo(scroll->viewport(), QPoint(0, 0)), text->size());
    // QRect::right() is x + width - 1 on both sides: a text 400 wide at x = 0 ends at 399 and just
    // fits a viewport 400 wide.
    EXPECT_LE(shown.right(), scroll->viewport()->rect().right()) << "cut on the right";
    EXPECT_GE(text->height(), text->heightForWidth(text->width())) << "cut at the bottom";
  }
}

// Previous while the add-files tree fills asks, and Yes goes back to the first page;
// doing so again and again leaves the main window and the wizard as they were.
TEST_F(WizardFit, GoingBackDuringAScanLeavesTheWindowSizesAsTheyWere) {
  TfmMainTasksWizard* wizard = Open();
  const QString folder = MakePath(QStringLiteral("big"));
  for (int i = 0; i < 2000; ++i) MakePath(QStringLiteral("big/f%1.txt").arg(i), "x", true);
  SFWizardPorts().ConnectCustomFolder = [folder](QWidget*, QString& APath) {
    APath = folder;
    return true;
  };
  Answer = true;
  QSize mainSize, subSize;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Begin(*wizard)->TaskButton(0)->setChecked(true);
    wizard->NextButton()->click();
    auto* page = Current<TFrMainTasksAddFilesToCopy>(*wizard);
    ASSERT_NE(page, nullptr);
    page->findChild<QAction*>(QStringLiteral("miConnectCustomFolder"))->trigger();
    QTreeWidget* tree = page->Tree();
    QTreeWidgetItem* node = tree->topLevelItem(tree->topLevelItemCount() - 1);
    ASSERT_EQ(SFNodeSnapShot(node)->FullName(), folder);
    bool scanning = false;
    // The timer is armed before the expansion and fires when the fill first serves events, so
    // Previous arrives in the middle of expandItem. If the fill served none, scanning would still
    // be false at the check after it.
    QTimer::singleShot(0, wizard, [&] {
      scanning = page->Scanning();
      wizard->PreviousButton()->click();
    });
    tree->expandItem(node);
    EXPECT_TRUE(scanning) << "Previous came during the scan";
    ASSERT_TRUE(WaitWithEvents([&] { return wizard->HistoryCount() == 1; }, 10000));
    WaitWithEvents([] { return false; }, 100);
    // The first round sets the baseline after a complete trip, because opening the later pages may
    // enlarge the windows once; rounds 1 and 2 must then match it.
    if (round == 0) {
      mainSize = FMain.size();
      subSize = FSub->size();
      continue;
    }
    EXPECT_EQ(FMain.size(), mainSize);
    EXPECT_EQ(FSub->size(), subSize);
  }
  EXPECT_EQ(Asked.size(), 3);
}

}  // namespace
