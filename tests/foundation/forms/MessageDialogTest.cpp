/*
 * Tests the message box: which buttons, image, title and size it gets from its arguments, and
 * which result an answer gives. Boxes that must really run are opened through Answer(), which
 * queues a callback that presses a button from inside the modal loop. The others are built
 * directly, filled by Prepare() and inspected without being shown. A fake launcher behind the
 * process-wide help object records the addresses that help would open; the fixture installs it
 * before each test and removes it afterwards, along with any loaded language.
 */
#include "foundation/forms/MessageDialog.h"

#include "foundation/core/ClassesHooks.h"
#include "foundation/language/LangTools.h"
#include "foundation/logs/InMemoryLog.h"
#include "foundation/threads/ThreadTools.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

// Collects addresses in call order instead of opening anything, so a test can compare the whole
// list.
class FakeLauncher : public IHelpLauncher {
 public:
  void OpenHelpPage(const QString& address) override { Opened << address; }
  QStringList Opened;
};

QString DataFile() {
  return QString::fromLocal8Bit(qgetenv("SF_TEST_DATA")) +
         QStringLiteral("/lang/Steadfile.Language.Deutsch.xml");
}

// Shows the box and lets the action answer it once it is up. The action must close it.
TModalResult Answer(const std::function<void(TfmMessageDlg&)>& action, TMsgDlgButtons buttons,
                    const QString& helpPage = QString(), TMsgDlgType type = TMsgDlgType::mtInformation) {
  // ShowMessageDlg() does not return until the box is answered, so the action is queued first and
  // runs from the box's own event loop.
  QTimer::singleShot(0, [action] {
    // The box is created inside ShowMessageDlg() and no pointer to it comes out, so it is looked
    // up among the visible top-level windows.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* dialog = qobject_cast<TfmMessageDlg*>(w); dialog && dialog->isVisible())
        return action(*dialog);
    ADD_FAILURE() << "no message box";
  });
  return ShowMessageDlg(nullptr, type, buttons, QStringLiteral("Text"), QStringLiteral("Caption"), helpPage);
}

// Visible buttons, left to right.
QStringList ShownButtons(const TfmMessageDlg& dialog) {
  // isHidden() tells whether the button itself was hidden, so this also works for a box that is
  // not on screen, where isVisible() would be false for all buttons. findChildren() does not
  // return them in screen order, hence the sort by x.
  QList<QToolButton*> shown;
  for (QToolButton* b : dialog.PanelButtons()->findChildren<QToolButton*>())
    if (!b->isHidden()) shown << b;
  std::sort(shown.begin(), shown.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
  QStringList names;
  for (QToolButton* b : shown) names << b->objectName();
  return names;
}

class MessageDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Launcher = std::make_shared<FakeLauncher>();
    auto help = std::make_shared<THTMLHelp>(Launcher);
    help->SetHelpFile(QStringLiteral("/opt/steadfile/help"));
    // The help object is global; TearDown() sets it back to null so that other tests do not reach
    // this launcher.
    SetHTMLHelpObject(help);
  }
  void TearDown() override {
    SetHTMLHelpObject(nullptr);
    LocaleManager().LoadDefaultLocale();
  }
  std::shared_ptr<FakeLauncher> Launcher;
};

}  // namespace

TEST_F(MessageDialogTest, NoButtonsGiveOneCloseButtonWithResultOk) {
  const TModalResult result = Answer(
      [](TfmMessageDlg& d) {
        // With no buttons asked for, the OK button stands in under the text "Close", so the box
        // can still be answered.
        EXPECT_EQ(ShownButtons(d), QStringList{"sbOk"});
        EXPECT_EQ(d.Button(mbOK)->text(), "Close");
        d.Button(mbOK)->click();
      },
      0);
  EXPECT_EQ(result, mrOk);
}

TEST_F(MessageDialogTest, CloseIsTranslated) {
  LocaleManager().LoadLocale(DataFile());
  const TModalResult result = Answer(
      [](TfmMessageDlg& d) {
        EXPECT_EQ(d.Button(mbOK)->text(), QString::fromUtf8("Schließen"));
        d.Button(mbOK)->click();
      },
      0);
  EXPECT_EQ(result, mrOk);
}

TEST_F(MessageDialogTest, HelpOpensThePageAndLeavesTheBoxOpen) {
  const TModalResult result = Answer(
      [this](TfmMessageDlg& d) {
        EXPECT_EQ(ShownButtons(d), QStringList({"sbYes", "sbNo", "sbHelp"}));
        const int w = d.PanelButtons()->width();
        // The initial width covers all buttons, each with 8 pixels of spacing. Hiding seven of 61
        // and one of 60 takes off 7 * 69 + 68 = 551 of 758 and leaves 207, the 3 * 69 of the next
        // line.
        EXPECT_EQ(w, d.InitialPanelButtonsWidth() - 7 * (61 + 8) - (60 + 8));
        EXPECT_EQ(w, 3 * (61 + 8));
        // Centred; the layout may put the odd pixel on either side.
        EXPECT_NEAR(d.PanelButtons()->x(), std::max(0, (d.PanelBottom()->width() - w) / 2), 1);
        QToolButton* help = d.Button(mbHelp);
        // The page name travels with the Help button as a string attribute; the click joins it to
        // the help folder.
        EXPECT_EQ(TStringAttr::Get(help, QStringLiteral("AttrHelpLink"))->Value(), "last_changes.html");
        help->click();
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(Launcher->Opened, QStringList{"/opt/steadfile/help/last_changes.html"});
        // Help does not end the box, so the action has to press another button or ShowMessageDlg()
        // would not return.
        d.Button(mbYes)->click();
      },
      mbYes | mbNo, QStringLiteral("last_changes.html"));
  EXPECT_EQ(result, mrYes);
}

TEST_F(MessageDialogTest, NoButtonsWithAHelpPageStillGetAClosingButton) {
  const TModalResult result = Answer(
      [](TfmMessageDlg& d) {
        EXPECT_EQ(ShownButtons(d), QStringList({"sbOk", "sbHelp"}));
        EXPECT_EQ(d.Button(mbOK)->text(), "Close");
        d.Button(mbOK)->click();
      },
      0, QStringLiteral("index.html"));
  EXPECT_EQ(result, mrOk);
}

TEST_F(MessageDialogTest, ButtonsGiveTheirResults) {
  struct Case {
    TMsgDlgBtn button;
    TModalResult result;
  } cases[] = {
      {mbYes, 6},   {mbNo, 7},     {mbOK, 1},   {mbCancel, 2},   {mbAbort, 3},
      {mbRetry, 4}, {mbIgnore, 5}, {mbAll, 12}, {mbNoToAll, 13}, {mbYesToAll, 14},
  };
  for (const Case& c : cases) {
    TfmMessageDlg dialog;
    dialog.Prepare(nullptr, TMsgDlgType::mtConfirmation, c.button, QStringLiteral("t"), QString(), QString());
    // The box is not shown or executed; a click sets the result all the same.
    dialog.Button(c.button)->click();
    EXPECT_EQ(dialog.result(), c.result) << c.button;
  }
  TfmMessageDlg dialog;
  // Closing without an answer counts as Cancel, even though no button was prepared.
  dialog.reject();
  EXPECT_EQ(dialog.result(), mrCancel);
}

TEST_F(MessageDialogTest, EmptyCaptionGivesTheApplicationTitle) {
  // The display name belongs to the whole application, so it is kept here and put back at the end.
  const QString saved = QGuiApplication::applicationDisplayName();
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Steadfile"));
  TfmMessageDlg dialog;
  dialog.Prepare(nullptr, TMsgDlgType::mtWarning, mbOK, QStringLiteral("t"), QString(), QString());
  EXPECT_EQ(dialog.windowTitle(), "Steadfile");
  // The same box is prepared again: a given caption must win over the application title set by the
  // first call.
  dialog.Prepare(nullptr, TMsgDlgType::mtWarning, mbOK, QStringLiteral("t"), QStringLiteral("Mine"),
                 QString());
  EXPECT_EQ(dialog.windowTitle(), "Mine");
  QGuiApplication::setApplicationDisplayName(saved);
}

TEST_F(MessageDialogTest, ImagesFollowTheType) {
  struct Case {
    TMsgDlgType type;
    const char* image;
    int panelWidth;
  } cases[] = {
      {TMsgDlgType::mtWarning, "ImageExclamation", 95},
      {TMsgDlgType::mtError, "ImageExclamation", 95},
      {TMsgDlgType::mtInformation, "ImageInfo", 95},
      {TMsgDlgType::mtConfirmation, "ImageQuestion", 95},
      {TMsgDlgType::mtCustom, "", 39},
  };
  // Warning and error share one image. A custom box has none, and its image panel shrinks from 95
  // to 39.
  for (const Case& c : cases) {
    TfmMessageDlg dialog;
    dialog.Prepare(nullptr, c.type, mbOK, QStringLiteral("t"), QString(), QString());
    QStringList shown;
    for (QLabel* image : dialog.PanelImages()->findChildren<QLabel*>()) {
      if (!image->isHidden()) shown << image->objectName();
      // Checked for hidden images too, so the vertical position does not depend on the type.
      EXPECT_EQ(image->y(), 13);
    }
    // Joining the names also catches a second visible image; for the custom type the list is empty
    // and joins to an empty string.
    EXPECT_EQ(shown.join(QLatin1Char(',')), QString::fromLatin1(c.image));
    EXPECT_EQ(dialog.PanelImages()->width(), c.panelWidth);
  }
}

TEST_F(MessageDialogTest, TextSizesTheBox) {
  TfmMessageDlg dialog;
  const int line = dialog.LabelCaption()->fontMetrics().height();
  dialog.Prepare(nullptr, TMsgDlgType::mtError, mbOK, QStringLiteral("one\ntwo\nthree"), QString(),
                 QString());
  // The text counts its lines plus one, and 35 + 50 + 2 * 13 = 111 is added. With a line height of
  // 16, three lines give 4 * 16 + 111 = 175.
  EXPECT_EQ(dialog.height(), line * 4 + 35 + 50 + 2 * 13);
  EXPECT_TRUE(dialog.LabelCaption()->alignment().testFlag(Qt::AlignLeft));

  const QString longLine(400, QLatin1Char('W'));
  dialog.Prepare(nullptr, TMsgDlgType::mtError, mbOK, QStringLiteral("a\n") + longLine, QString(), QString());
  const int widest = dialog.LabelCaption()->fontMetrics().horizontalAdvance(longLine);
  // The widest line sets the width: 95 for the image panel, then 39, the measured text and 10
  // more.
  EXPECT_EQ(dialog.width(), 95 + 39 + widest + 10);

  // Preparing the same box with a short text must shrink it again. The text part does not go below
  // 200, which gives 95 + 39 + 200 = 334, and a single line is centred instead of left-aligned.
  dialog.Prepare(nullptr, TMsgDlgType::mtError, mbOK, QStringLiteral("short"), QString(), QString());
  EXPECT_EQ(dialog.height(), line * 2 + 35 + 50 + 2 * 13);
  EXPECT_EQ(dialog.width(), 95 + 39 + 200);
  EXPECT_TRUE(dialog.LabelCaption()->alignment().testFlag(Qt::AlignHCenter));
  // A long text without line breaks wraps onto more lines.
  QStringList words;
  for (int i = 0; i < 200; ++i) words << QStringLiteral("word");
  dialog.Prepare(nullptr, TMsgDlgType::mtError, mbOK, words.join(QLatin1Char(' ')), QString(), QString());
  // The text has no line break, so a box taller than that of three lines shows that wrapped lines
  // are counted.
  EXPECT_GT(dialog.height(), line * 4 + 35 + 50 + 2 * 13);
}

TEST_F(MessageDialogTest, TheBoxIsTranslated) {
  LocaleManager().LoadLocale(DataFile());
  // Prepare() is not called, so the German title and widths must be in place once the constructor
  // is done.
  TfmMessageDlg dialog;
  EXPECT_EQ(dialog.windowTitle(), "Meldung");
  EXPECT_EQ(dialog.Button(mbYes)->text(), "Ja");
  EXPECT_EQ(dialog.Button(mbNoToAll)->width(), 90);
  // One button grows to 90, so the panel starts at 10 * 69 + 98 = 788 pixels. The widths therefore
  // have to be summed after the translation.
  EXPECT_EQ(dialog.InitialPanelButtonsWidth(), 10 * (61 + 8) + (90 + 8));
}

TEST(HTMLHelp, TopicAddresses) {
  struct Case {
    const char* folder;
    const char* suffix;
    const char* topic;
    const char* address;
  } cases[] = {
      {"/opt/steadfile/help", "", "last_changes.html", "/opt/steadfile/help/last_changes.html"},
      {"/opt/steadfile/help/", "", "a.html", "/opt/steadfile/help/a.html"},
      {"/h", ".html", "page", "/h/page.html"},
      {"/h", ".html", "page.HTML", "/h/page.HTML"},
  };
  // A separator is added only where the folder lacks one. The suffix is added unless the topic
  // already ends in it, whatever the case: "page" becomes "page.html", but "page.HTML" stays.
  for (const Case& c : cases) {
    auto launcher = std::make_shared<FakeLauncher>();
    THTMLHelp help(launcher);
    help.SetHelpFile(QString::fromLatin1(c.folder));
    help.SetHTMLSuffix(QString::fromLatin1(c.suffix));
    help.ShowTopic(0, QString::fromLatin1(c.topic));
    EXPECT_EQ(launcher->Opened, QStringList{QString::fromLatin1(c.address)});
  }
}

namespace {
// Work nobody watches: no box opens, the answer is that of a box closed unanswered and
// the text is in the trace log.
TEST_F(MessageDialogTest, UnattendedWorkGetsNoBox) {
  // The log must exist before the call, as the text of the suppressed box is looked for in it.
  InitializeInMemoryLog();
  // If a box does open, its event loop runs this timer, which reports the failure and rejects the
  // box so that the test ends instead of waiting for a user.
  QTimer::singleShot(0, [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* dialog = qobject_cast<TfmMessageDlg*>(w); dialog && dialog->isVisible()) {
        ADD_FAILURE() << "a box opened";
        dialog->reject();
      }
  });
  TModalResult result = mrNone;
  {
    // Confined to this block, so that the tests that follow can open boxes again.
    const TUnattendedScope unattended;
    result = ShowMessageDlg(nullptr, TMsgDlgType::mtWarning, mbYes | mbNo, QStringLiteral("Lose the progress?"),
                            QStringLiteral("Warning"), QString());
  }
  EXPECT_EQ(result, mrCancel);
  QStringList lines;
  GetInMemoryLogLines(lines);
  // Caption and text are joined as "Warning: Lose the progress?"; on failure the whole log is
  // printed.
  EXPECT_FALSE(lines.filter(QStringLiteral("Warning: Lose the progress?")).isEmpty()) << lines.join(u'\n').toStdString();
}
}  // namespace
