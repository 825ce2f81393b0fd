// Renders every page of the wizard for a person to look at (build/screenshots/).
#include "tests/app/ScreenshotSupport.h"
#include "tests/app/wizard/WizardTestSupport.h"

namespace {

// Walks a wizard through its pages and saves a picture of each, first at a fixed 900 by 640 and
// then at the size it opens with. Apart from the final title check, a test fails here when a page
// cannot be reached or a picture cannot be saved.
TEST_F(WizardTest, EachPageRenders) {
  auto wizard = NewWizard();
  wizard->resize(900, 640);
  wizard->show();
  ASSERT_TRUE(SFSaveScreenshot(wizard.get(), QStringLiteral("wizard-1-begin")));
  const QString source = MakePath(QStringLiteral("photos"));
  MakePath(QStringLiteral("photos/holiday.jpg"), QByteArray(300000, 'p'), true);
  WalkToFinish(*wizard, 0, {source}, MakePath(QStringLiteral("rescued")));
  // Two steps back from the finish page, index 3, lead to the add-files page, index 1; the
  // NextClick calls then show pages 2 and 3 again.
  wizard->MoveBack();
  wizard->MoveBack();
  ASSERT_TRUE(SFSaveScreenshot(wizard.get(), QStringLiteral("wizard-2-add-files")));
  wizard->NextClick();
  ASSERT_TRUE(SFSaveScreenshot(wizard.get(), QStringLiteral("wizard-3-target")));
  wizard->NextClick();
  ASSERT_TRUE(SFSaveScreenshot(wizard.get(), QStringLiteral("wizard-4-finish")));
  EXPECT_EQ(wizard->windowTitle(), QStringLiteral("Copy damaged data files - Copy and recover files wizard"));
}

TEST_F(WizardTest, EachPageRendersAtTheSizeTheWizardOpensAt) {
  auto wizard = NewWizard();
  wizard->show();
  WalkToFinish(*wizard, 0, {MakePath(QStringLiteral("photos"))}, MakePath(QStringLiteral("rescued")));
  ASSERT_TRUE(SFSaveScreenshot(wizard.get(), QStringLiteral("wizard-opening-size-4-finish")));
  wizard->MoveBack();
  wizard->MoveBack();
  ASSERT_TRUE(SFSaveScreenshot(wizard.get(), QStringLiteral("wizard-opening-size-2-add-files")));
}

}  // namespace
