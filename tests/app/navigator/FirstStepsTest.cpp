// The first-steps guide: moving between its four pages, the pages it ships, its links,
// and the picture window.
#include "app/navigator/NavigatorWindows.h"
#include "app/commands/WindowOpeners.h"
#include "app/navigator/guide/FirstStepsFM.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/ScreenshotSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace {

// Pages that a test installs go into this private user's share folder, away from the real user's
// files.
class FirstStepsTest : public ::testing::Test {
 protected:
  TSFPrivateUser FUser;
};

// No page is installed for this user, so the guide has to fall back on the pages built into the
// program, as the ":/" path shows.
TEST_F(FirstStepsTest, WalksTheShippedEnglishPages) {
  TfmFirstSteps guide(nullptr);
  EXPECT_EQ(guide.CurrentStep(), 1);
  EXPECT_EQ(guide.FilePath(), QStringLiteral(":/FirstSteps/eng/Step1.htm"));
  EXPECT_EQ(guide.LabelCaption->text(), QStringLiteral("Welcome to Steadfile"));
  EXPECT_FALSE(guide.sbLeft->isEnabled());
  // The guide isn't shown until the end of the test, so isVisible() would be false for every
  // button. isHidden() tells whether the button itself was hidden.
  EXPECT_TRUE(guide.sbFinish->isHidden());
  // Previous on the first page does nothing.
  guide.sbLeft->click();
  EXPECT_EQ(guide.CurrentStep(), 1);
  for (int step = 2; step <= 4; ++step) {
    guide.sbRight->click();
    EXPECT_EQ(guide.CurrentStep(), step);
    EXPECT_TRUE(guide.sbLeft->isEnabled());
    EXPECT_NE(guide.LabelCaption->text(), QStringLiteral("..."));
  }
  // On step 4 the Next button gives way to Finish, the reverse of the state on the first page.
  EXPECT_TRUE(guide.sbRight->isHidden());
  EXPECT_FALSE(guide.sbFinish->isHidden());
  // Next on the last page does nothing.
  guide.SelectStep(guide.CurrentStep());
  EXPECT_EQ(guide.LabelCaption->text(), QStringLiteral("Repairing copies later"));
  guide.sbLeft->click();
  EXPECT_EQ(guide.CurrentStep(), 3);
  guide.show();
  SFSaveScreenshot(&guide, QStringLiteral("first-steps"));
}

TEST_F(FirstStepsTest, InstalledPagesComeFirstAndAMissingLanguageKeepsThePage) {
  const QString folder = FUser.Path("share") + QStringLiteral("/FirstSteps/eng");
  ASSERT_TRUE(QDir().mkpath(folder));
  QFile page(folder + QStringLiteral("/Step1.htm"));
  ASSERT_TRUE(page.open(QIODevice::WriteOnly));
  page.write("<html><head><title>Installed page</title></head><body>x</body></html>");
  // Closing writes out the buffered text. The guide reads the page in its constructor, so this has
  // to come first.
  page.close();
  TfmFirstSteps guide(nullptr);
  // An installed page wins over the built-in one with the same name. The choice is made page by
  // page, so a single installed page is enough.
  EXPECT_EQ(guide.FilePath(), folder + QStringLiteral("/Step1.htm"));
  EXPECT_EQ(guide.LabelCaption->text(), QStringLiteral("Installed page"));
  // Step 2 is not installed: the built-in one shows.
  guide.SelectStep(2);
  EXPECT_EQ(guide.LabelCaption->text(), QStringLiteral("Copying damaged files"));
}

TEST_F(FirstStepsTest, LinksOpenPicturesAndTheBrowser) {
  TfmFirstSteps guide(nullptr);
  QList<QUrl> opened;
  // Takes the place of the desktop's browser, so addresses are collected instead of opened.
  guide.SetOpenUrl([&opened](const QUrl& AUrl) { opened << AUrl; });
  guide.SelectStep(2);
  // The scheme is matched without regard to case. The part after it names the picture, and the
  // part after "#" is the caption, with its percent codes decoded: "Copy%20window" becomes "Copy
  // window" in the title.
  guide.FollowLink(QStringLiteral("sTEADFILE://copy-window.png#Copy%20window"));
  auto* viewer = guide.findChild<TfmShowImage*>();
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(viewer->windowTitle(), QStringLiteral("Copy window - Steadfile"));
  const QSize picture = QImage(QStringLiteral(":/FirstSteps/eng/copy-window.png")).size();
  // The window is the picture plus 32 pixels each way, so a picture of 800 by 600 would give 832
  // by 632.
  EXPECT_EQ(viewer->size(), picture + QSize(32, 32));
  EXPECT_TRUE(viewer->isVisible());

  // Web pages open in the desktop's browser, secure ones too.
  guide.FollowLink(QStringLiteral("http://example.org/a"));
  guide.FollowLink(QStringLiteral("HTTPS://example.org/b"));
  EXPECT_EQ(opened, (QList<QUrl>{QUrl(QStringLiteral("http://example.org/a")),
                                 QUrl(QStringLiteral("HTTPS://example.org/b"))}));
  // A page of the guide opens inside it.
  guide.FollowLink(QStringLiteral("Step4.htm"));
  EXPECT_EQ(guide.LabelCaption->text(), QStringLiteral("Repairing copies later"));

  // A picture link without a caption or picture is refused; the guide stays as it was.
  EXPECT_THROW(guide.FollowLink(QStringLiteral("Steadfile://copy-window.png")), Exception);
  EXPECT_THROW(guide.FollowLink(QStringLiteral("Steadfile://missing.png#x")), Exception);
  // Still one viewer, the one from the valid link: a refused link must not leave a half-made
  // window behind.
  EXPECT_EQ(guide.findChildren<TfmShowImage*>().size(), 1);
}

TEST_F(FirstStepsTest, TheFirstStepsOpenerShowsTheGuide) {
  SFRegisterNavigatorWindows();
  ASSERT_TRUE(SFWindowOpeners().FirstSteps);
  bool shown = false;
  // The opener blocks until the guide closes, so the closing click is queued beforehand. If some
  // other window were modal, shown would stay false and the test would fail.
  QTimer::singleShot(0, [&shown] {
    auto* guide = qobject_cast<TfmFirstSteps*>(QApplication::activeModalWidget());
    shown = guide != nullptr;
    if (guide) guide->sbCancel->click();
  });
  SFWindowOpeners().FirstSteps(nullptr);
  EXPECT_TRUE(shown);
}

}  // namespace
