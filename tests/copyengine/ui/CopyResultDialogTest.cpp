/*
 * Drives the copy-result dialog, the port that wraps it and its details window over hand-built
 * entry lists, and checks counts, titles, visible links, modal answers and the paths offered for
 * repeating. Tests fill a Paths object, pass its list to Prepare or Begin, and then read the
 * widgets. Where a modal loop is needed, the click is queued before ShowModal, since nothing after
 * that call runs until the dialog closes. The language tests load a file from a temporary folder
 * and put the default locale back in TearDown, because the locale manager is shared by later
 * tests.
 */
#include "copyengine/ui/CopyResultDetailsFM.h"
#include "copyengine/ui/CopyResultFM.h"

#include "copyengine/job/CopySources.h"
#include "foundation/language/LangTools.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// Selects how Paths::Add sets up a record: kNotCopied leaves the not-copied-yet flag on, kPartial
// adds one bad sector, kFull does neither.
enum TKind { kFull, kPartial, kNotCopied };

// A job's entry list that owns its records, as the copy window keeps it.
class Paths {
 public:
  // Case matters in the list, so entries such as /s/a and /s/A stay distinct.
  Paths() : List(true) { List.SetCaseSensitive(true); }
  // The returned record belongs to List. Callers may compare the pointer but must not delete it or
  // use it after this object is gone.
  TThreadSafeSFCopyInfo* Add(const QString& ASource, TKind AKind) {
    auto* record = new TThreadSafeSFCopyInfo;
    {
      // The writer lives only in this block, so its access to the record ends before the list
      // receives it.
      TSFCopyInfoWriter info(*record);
      info->SetInstruction(sfiCopy);
      info->SetNotCopiedYet(AKind == kNotCopied);
      // This single bad sector is all that tells a partial copy from a full one in these tests;
      // the not-copied flag is off for both.
      if (AKind == kPartial) info->AddBadSector(0, 0, 512, false, 1);
    }
    // The target is the source path put under /t, so /s/f1 is listed as going to /t/s/f1.
    List.AddObject(SFMakeEntryLine(ASource, QStringLiteral("/t") + ASource), record);
    return record;
  }
  // A folder line carries no record. AllCopiedCompletely has one beside its ten files and still
  // expects a count of 10, so such lines must not be counted.
  void AddFolder(const QString& ASource) {
    List.Add(SFMakeEntryLine(ASource, QStringLiteral("/t") + ASource));
  }
  TUTF8RTHashedStringList List;
};

// A zero timer fires once an event loop runs, which here is the loop inside the modal call that
// follows. If AContext is destroyed first, Qt drops the action.
void WhenShown(QObject* AContext, std::function<void()> AAction) {
  QTimer::singleShot(0, AContext, std::move(AAction));
}

TEST(CopyResultDialogTest, AllCopiedCompletely) {
  Paths paths;
  paths.AddFolder(QStringLiteral("/s/"));
  for (int i = 0; i < 10; ++i) paths.Add(QStringLiteral("/s/f%1").arg(i), kFull);
  TfmCopyResult dlg(nullptr);
  EXPECT_FALSE(dlg.Prepare(paths.List));
  EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Files are copied - Steadfile"));
  EXPECT_EQ(dlg.FullCount(), 10);
  EXPECT_EQ(dlg.PartialCount(), 0);
  EXPECT_EQ(dlg.NotCopied(), 0);
  EXPECT_EQ(dlg.LabelCopiedFully->text(), QStringLiteral("Files copied completely: 10"));
  EXPECT_EQ(dlg.LabelCopiedPartially->text(), QStringLiteral("Files copied partially: 0"));
  EXPECT_EQ(dlg.LabelNotCopied->text(), QStringLiteral("Files not copied: 0"));
  // isHidden is used rather than isVisible because the dialog itself is never shown here;
  // isVisible would be false for each child and prove nothing.
  EXPECT_TRUE(dlg.lnkRepeatPartially->isHidden());
  EXPECT_TRUE(dlg.lnkRepeatNotCopied->isHidden());
  EXPECT_TRUE(dlg.lnkRepeatBoth->isHidden());
}

// The window's port makes the dialog only for a result worth showing; a run that
// copied everything ends without one.
TEST(CopyResultDialogTest, PortMakesTheDialogOnlyForAResultWorthShowing) {
  // An empty list counts as worth showing, just like one with a partial or uncopied file; only the
  // list of full copies gives no dialog.
  struct {
    std::vector<TKind> Files;
    bool Shown;
  } cases[] = {
      {{kFull, kFull, kFull}, false},
      {{kFull, kPartial}, true},
      {{kNotCopied}, true},
      {{}, true},
  };
  for (const auto& c : cases) {
    Paths paths;
    paths.AddFolder(QStringLiteral("/s/"));
    for (std::size_t i = 0; i < c.Files.size(); ++i) paths.Add(QStringLiteral("/s/f%1").arg(i), c.Files[i]);
    TSFCopyResultDialog port(nullptr);
    EXPECT_EQ(port.Begin(paths.List), c.Shown);
    EXPECT_EQ(port.Dialog() != nullptr, c.Shown);
    // Without a dialog the port must still answer: OK and nothing to repeat, so a caller can go
    // through the same calls in both cases.
    if (!c.Shown) {
      EXPECT_EQ(port.ShowModal(), kSFModalResultOK);
      EXPECT_TRUE(port.PathsToRepeat().isEmpty());
    }
    // End is called after a refused Begin too, and must leave no dialog in either case.
    port.End();
    EXPECT_EQ(port.Dialog(), nullptr);
  }
}

TEST(CopyResultDialogTest, HiddenLinksFollowTheCounts) {
  // Worth is what Prepare returns, the other flags are the links left visible. The link for both
  // kinds needs one of each: a full and a partial file show only the partial link, and adding an
  // uncopied one shows all three.
  struct {
    std::vector<TKind> Files;
    bool Worth, Partial, NotCopied, Both;
  } cases[] = {
      {{}, true, false, false, false},
      {{kFull, kPartial}, true, true, false, false},
      {{kNotCopied}, true, false, true, false},
      {{kPartial, kNotCopied, kFull}, true, true, true, true},
  };
  for (const auto& c : cases) {
    Paths paths;
    for (size_t i = 0; i < c.Files.size(); ++i) paths.Add(QStringLiteral("/s/%1").arg(i), c.Files[i]);
    TfmCopyResult dlg(nullptr);
    EXPECT_EQ(dlg.Prepare(paths.List), c.Worth);
    EXPECT_EQ(!dlg.lnkRepeatPartially->isHidden(), c.Partial) << c.Files.size();
    EXPECT_EQ(!dlg.lnkRepeatNotCopied->isHidden(), c.NotCopied) << c.Files.size();
    EXPECT_EQ(!dlg.lnkRepeatBoth->isHidden(), c.Both) << c.Files.size();
  }
}

TEST(CopyResultDialogTest, RepeatLinksCloseWithRetry) {
  // Expected paths keep the order of the list and are not grouped by kind, so the link for both
  // gives n1, p1, n2, p=2. The name p=2 checks that an equals sign inside a path comes back whole.
  struct {
    QPushButton* TfmCopyResult::*Link;
    QStringList Expected;
  } cases[] = {
      {&TfmCopyResult::lnkRepeatPartially, {"/s/p1", "/s/p=2"}},
      {&TfmCopyResult::lnkRepeatNotCopied, {"/s/n1", "/s/n2"}},
      {&TfmCopyResult::lnkRepeatBoth, {"/s/n1", "/s/p1", "/s/n2", "/s/p=2"}},
  };
  for (const auto& c : cases) {
    Paths paths;
    paths.AddFolder(QStringLiteral("/s/"));
    paths.Add(QStringLiteral("/s/n1"), kNotCopied);
    TThreadSafeSFCopyInfo* p1 = paths.Add(QStringLiteral("/s/p1"), kPartial);
    paths.Add(QStringLiteral("/s/f"), kFull);
    paths.Add(QStringLiteral("/s/n2"), kNotCopied);
    paths.Add(QStringLiteral("/s/p=2"), kPartial);

    TSFCopyResultDialog port(nullptr);
    ASSERT_TRUE(port.Begin(paths.List));
    TfmCopyResult* dlg = port.Dialog();
    QPushButton* link = dlg->*c.Link;
    WhenShown(dlg, [link] { link->click(); });
    EXPECT_EQ(port.ShowModal(), kSFModalResultRetry);
    EXPECT_EQ(port.PathsToRepeat(), c.Expected);
    // Each link works once.
    EXPECT_FALSE(link->isEnabled());
    // The repeat list must carry the very record that was added, not just the path. Only this link
    // puts p1 at index 0; with both kinds n1 comes first.
    if (c.Link == &TfmCopyResult::lnkRepeatPartially) {
      EXPECT_EQ(dlg->PathsToRepeat().Objects(0), p1);
    }
    // End gives up the dialog, so everything read through dlg and link has to come before it.
    port.End();
    EXPECT_EQ(port.Dialog(), nullptr);
  }
}

TEST(CopyResultDialogTest, CloseAnswersOkAndSignalsTheMainWindow) {
  Paths paths;
  paths.Add(QStringLiteral("/s/n"), kNotCopied);
  std::unique_ptr<ISFCopyResultPort> port = SFCreateCopyResultDialog(nullptr);
  ASSERT_TRUE(port->Begin(paths.List));
  // The port interface is used for the run itself, while the dialog is reachable only through the
  // concrete class. The cast relies on the factory making a TSFCopyResultDialog.
  TfmCopyResult* dlg = static_cast<TSFCopyResultDialog*>(port.get())->Dialog();
  int signalled = 0;
  QObject::connect(dlg, &TfmCopyResult::RepeatAskForTarget, [&] { ++signalled; });
  WhenShown(dlg, [dlg] { dlg->btnClose->click(); });
  EXPECT_EQ(port->ShowModal(), kSFModalResultOK);
  // Checked before the second run below, so the count covers the Close button alone: one click,
  // one signal.
  EXPECT_EQ(signalled, 1);
  EXPECT_TRUE(port->PathsToRepeat().isEmpty());
  // Closing the window counts as "Close".
  WhenShown(dlg, [dlg] { dlg->close(); });
  EXPECT_EQ(port->ShowModal(), kSFModalResultOK);
  port->End();
}

TEST(CopyResultDialogTest, DetailsAskingForARepeatCloseTheDialog) {
  Paths paths;
  paths.Add(QStringLiteral("/s/f"), kFull);
  paths.Add(QStringLiteral("/s/n1"), kNotCopied);
  paths.Add(QStringLiteral("/s/n2"), kNotCopied);
  TSFCopyResultDialog port(nullptr);
  ASSERT_TRUE(port.Begin(paths.List));
  TfmCopyResult* dlg = port.Dialog();
  // Two modal loops are nested here. This action runs in the result dialog's loop and must queue
  // the inner timer before clicking lnkShowNotCopied, because that click returns only after the
  // details window has closed.
  WhenShown(dlg, [dlg] {
    // Runs in the details window's own modal loop.
    QTimer::singleShot(0, dlg, [dlg] {
      TfmCopyResultDetails* details = dlg->ReportDetails();
      EXPECT_TRUE(details->isVisible());
      EXPECT_EQ(details->CurrentListView(), details->PageView(TfmCopyResultDetails::kPageNotCopied));
      details->CurrentListView()->selectAll();
      details->lnkRepeat->click();
    });
    dlg->lnkShowNotCopied->click();
  });
  // The retry asked for in the details window passes through to the result dialog, which closes
  // with the same answer as its own repeat links.
  EXPECT_EQ(port.ShowModal(), kSFModalResultRetry);
  EXPECT_EQ(port.PathsToRepeat(), (QStringList{"/s/n1", "/s/n2"}));
  // An uncopied file chosen in the details goes into the repeat list without a record, hence the
  // null object beside its path.
  EXPECT_EQ(dlg->PathsToRepeat().Objects(0), nullptr);
}

TEST(CopyResultDialogTest, DetailsClosedWithoutRepeatKeepTheDialog) {
  Paths paths;
  paths.Add(QStringLiteral("/s/p"), kPartial);
  TfmCopyResult dlg(nullptr);
  dlg.Prepare(paths.List);
  // The details window is looked up when the timer fires, inside the loop that ShowDetails runs;
  // without the queued reject that call would not return.
  QTimer::singleShot(0, &dlg, [&dlg] { dlg.ReportDetails()->reject(); });
  dlg.ShowDetails(TfmCopyResultDetails::kPageCopiedPartially);
  EXPECT_EQ(dlg.ReportDetails()->PageList(TfmCopyResultDetails::kPageCopiedPartially).Count(), 1);
  // Rejecting the details must not finish the result dialog: its result stays 0 and no path is
  // marked for repeating.
  EXPECT_EQ(dlg.result(), 0);
  EXPECT_EQ(dlg.PathsToRepeat().Count(), 0);
}

class CopyResultLanguageTest : public ::testing::Test {
 protected:
  void TearDown() override { LocaleManager().LoadDefaultLocale(); }
  // Writes a language file with a title and two of the three count labels, and returns its path.
  // LabelCopiedPartially is left out, so a test can see what happens to a text the language lacks.
  QString WriteLanguage(const QString& AFullLabel) {
    EXPECT_TRUE(Dir.isValid());
    const QString path = Dir.filePath(QStringLiteral("Steadfile.Language.Test.xml"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // QString::arg replaces only %1, so the %d marks reach the file untouched for the dialog to
    // fill. The bytes must be UTF-8 to match the XML header, or the umlaut in the label would be
    // misread.
    file.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<LanguageData NativeName=\"Test\"><Strings/><Components>"
                              "<Component ID=\"TfmCopyResult\"><fmCopyResult Caption=\"Dateien kopiert\">"
                              "<LabelCopiedFully Caption=\"%1\"/>"
                              "<LabelNotCopied Caption=\"Nicht kopiert: %d\"/>"
                              "</fmCopyResult></Component></Components></LanguageData>\n")
                   .arg(AFullLabel)
                   .toUtf8());
    return path;
  }
  // Deleted with its contents when the fixture goes. Each test gets its own fixture, so language
  // files of different tests do not meet.
  QTemporaryDir Dir;
};

TEST_F(CopyResultLanguageTest, LanguageChangeKeepsTheCounts) {
  Paths paths;
  for (int i = 0; i < 3; ++i) paths.Add(QStringLiteral("/s/f%1").arg(i), kFull);
  paths.Add(QStringLiteral("/s/n"), kNotCopied);
  TfmCopyResult dlg(nullptr);
  dlg.Prepare(paths.List);
  // The language changes after Prepare, so Retranslate has to fill the new texts from counts the
  // dialog kept: three full files turn "%d" into 3.
  LocaleManager().LoadLocale(WriteLanguage(QStringLiteral("Vollständig kopiert: %d")));
  dlg.Retranslate();
  EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Dateien kopiert"));
  EXPECT_EQ(dlg.LabelCopiedFully->text(), QStringLiteral("Vollständig kopiert: 3"));
  EXPECT_EQ(dlg.LabelNotCopied->text(), QStringLiteral("Nicht kopiert: 1"));
  // The loaded language has no entry for this label, so the built-in text is used, still with its
  // count.
  EXPECT_EQ(dlg.LabelCopiedPartially->text(), QStringLiteral("Files copied partially: 0"));
  // Back to the built-in language.
  LocaleManager().LoadDefaultLocale();
  dlg.Retranslate();
  EXPECT_EQ(dlg.LabelCopiedFully->text(), QStringLiteral("Files copied completely: 3"));
  EXPECT_EQ(dlg.LabelNotCopied->text(), QStringLiteral("Files not copied: 1"));
}

TEST_F(CopyResultLanguageTest, TextThatDoesNotTakeTheCountIsShownAsItStands) {
  Paths paths;
  paths.Add(QStringLiteral("/s/f"), kFull);
  // Loaded before the dialog is made, so its texts are in the test language from the start and no
  // Retranslate is needed.
  LocaleManager().LoadLocale(WriteLanguage(QStringLiteral("Kopiert: %s %s")));
  TfmCopyResult dlg(nullptr);
  dlg.Prepare(paths.List);
  // "%s %s" cannot take one integer. The label then shows the raw text, and the next label, whose
  // %d fits, is still filled with 0.
  EXPECT_EQ(dlg.LabelCopiedFully->text(), QStringLiteral("Kopiert: %s %s"));
  EXPECT_EQ(dlg.LabelNotCopied->text(), QStringLiteral("Nicht kopiert: 0"));
}

}  // namespace
