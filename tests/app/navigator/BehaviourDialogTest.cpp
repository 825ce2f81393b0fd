// The behaviour dialog: which settings its controls edit, their ranges, that only OK
// writes (and saves the file), and the special-path rows.
#include "app/navigator/behaviour/BehaviourFM.h"
#include "copyengine/settings/SFBehaviour.h"
#include "copyengine/settings/SFSettings.h"
#include "foundation/platform/FileIO.h"
#include "tests/app/AppTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>

namespace {

// Each test sets the starting state through Store() or TSFBehaviour, drives a dialog made without
// a parent, and then reads the result back from TSFBehaviour, from the text of the settings file,
// or from both. GoogleTest builds a new fixture for every test, so FUser exists before a test body
// starts and goes after it ends. Tests that do not run the dialog modally call LoadValues before
// touching the controls and StoreValues afterwards; the others queue their clicks first and then
// enter ShowModal, which blocks.
class BehaviourDialogTest : public ::testing::Test {
 protected:
  ICommonOptionsPtr Store() { return SteadfileSettings()->GetUserSettings(); }
  // Reads the file from disk, so a check on this text sees what was really saved. A file that
  // cannot be opened gives an empty string, in which RuleNames finds no names.
  QString SettingsText() {
    QFile f(SteadfileSettingsFileName());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  // Picks the rule names out of section headers: "SpecialPath" followed by exactly 32 digits or
  // capital letters A to F. The name is captured without the "SpecialPaths/" in front of it.
  QStringList RuleNames(const QString& AText) {
    QStringList names;
    auto it = QRegularExpression(QStringLiteral("\\[SpecialPaths/(SpecialPath[0-9A-F]{32})\\]")).globalMatch(AText);
    while (it.hasNext()) names << it.next().captured(1);
    return names;
  }
  // Presses the button once the dialog runs modally.
  static void PressLater(QPushButton* AButton) {
    // ShowModal does not return until the dialog closes, so the click has to be queued before it.
    // The button is the timer's context object, so the click is dropped if the button is destroyed
    // first.
    QTimer::singleShot(0, AButton, [AButton] { AButton->click(); });
  }

  TSFPrivateUser FUser;
};

TEST_F(BehaviourDialogTest, EachControlEditsItsKeyWithinItsRange) {
  struct TCase {
    const char* Key;
    // A pointer to member lets the table be written before the dialog exists; dialog.*c.Spin picks
    // the real control later.
    QSpinBox* TfmSFBehaviour::*Spin;
    int Min;
    int Max;
  };
  const TCase cases[] = {
      {"BadSectorReadAttempt", &TfmSFBehaviour::dseAttemptCount, 1, 100},
      {"NetworkFailureWaitSeconds", &TfmSFBehaviour::dseNetworkFailureWaitSeconds, 1, 10000},
      // 8912 as the dialog has always allowed, not 8192.
      {"BlockToReadKB", &TfmSFBehaviour::dseBlockToReadKB, 1, 8912},
      {"WipeCount", &TfmSFBehaviour::dsePurgeOnces, 1, 100},
  };
  TfmSFBehaviour dialog(nullptr);
  dialog.LoadValues();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Key);
    QSpinBox* spin = dialog.*c.Spin;
    EXPECT_EQ(spin->minimum(), c.Min);
    EXPECT_EQ(spin->maximum(), c.Max);
    // QSpinBox clamps what it is given, so the maximum arrives in the file only if the range
    // reaches it: BlockToReadKB must be saved as 8912.
    spin->setValue(c.Max);
  }
  // The first three boxes are set against the defaults that LoadsStoredValuesAndDefaults expects,
  // so their lines cannot come from untouched controls.
  dialog.cbDisableAutoRun->setChecked(false);
  dialog.cbDoNotSkipUnaccesibleFiles->setChecked(true);
  dialog.cbPurgeEndOfFiles->setChecked(false);
  dialog.cbPurgeFileNames->setChecked(false);
  dialog.cbPrefetch->setChecked(false);
  dialog.StoreValues();

  const QString text = SettingsText();
  for (const TCase& c : cases)
    EXPECT_TRUE(text.contains(QStringLiteral("%1=%2").arg(QLatin1String(c.Key)).arg(c.Max))) << c.Key;
  // The key names differ from the control names in places: cbPurgeEndOfFiles is saved as
  // WipeAfterEndOfFile and cbPurgeFileNames as WipeFileNames.
  for (const char* line : {"DisableAutoRun=False", "DoNotSkipUnaccesibleFiles=True", "WipeAfterEndOfFile=False",
                           "WipeFileNames=False", "UsePrefetch=False"})
    EXPECT_TRUE(text.contains(QLatin1String(line))) << line;
  EXPECT_EQ(TSFBehaviour::GetBlockToReadKB(), 8912);
}

TEST_F(BehaviourDialogTest, LoadsStoredValuesAndDefaults) {
  // Through the store a key carries its section, "Behaviour/", while the lines looked for in the
  // file hold the bare key.
  Store()->SetValue(QStringLiteral("Behaviour/BadSectorReadAttempt"), 7);
  Store()->SetValue(QStringLiteral("Behaviour/WipeFileNames"), QStringLiteral("False"));
  TfmSFBehaviour dialog(nullptr);
  dialog.LoadValues();
  EXPECT_EQ(dialog.dseAttemptCount->value(), 7);
  EXPECT_FALSE(dialog.cbPurgeFileNames->isChecked());
  // Defaults of the keys not stored.
  EXPECT_EQ(dialog.dseBlockToReadKB->value(), 1024);
  EXPECT_EQ(dialog.dseNetworkFailureWaitSeconds->value(), 3);
  EXPECT_EQ(dialog.dsePurgeOnces->value(), 4);
  EXPECT_TRUE(dialog.cbDisableAutoRun->isChecked());
  EXPECT_TRUE(dialog.cbPurgeEndOfFiles->isChecked());
  EXPECT_FALSE(dialog.cbDoNotSkipUnaccesibleFiles->isChecked());
}

TEST_F(BehaviourDialogTest, CancelAfterEditingRowsWritesNothing) {
  IEditingSpecialPathInfoPtr rule = TSFBehaviour::CreateEmptyEditingInfo();
  rule->SetPath(QStringLiteral("/mnt/slow"));
  // This changes the stored rules only. The check below that no settings file exists relies on it
  // not saving one.
  TSFBehaviour::SetNewSpecialPathInfos({rule});
  TfmSFBehaviour dialog(nullptr);
  QTimer::singleShot(0, &dialog, [&dialog] {
    dialog.AddSpecialPath();
    dialog.SpecialPathRows().first()->PostDelete();
    dialog.dseAttemptCount->setValue(50);
    // Cancel is queued from inside the edits, so it is clicked in a later turn of the dialog's
    // event loop than they ran in.
    QTimer::singleShot(0, &dialog, [&dialog] { dialog.sbCancel->click(); });
  });
  EXPECT_EQ(dialog.ShowModal(), QDialog::Rejected);
  EXPECT_FALSE(QFile::exists(SteadfileSettingsFileName()));
  const TSpecialPathInfoList rules = TSFBehaviour::ReadAllSpecialPathInfos();
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0]->GetPath(), QStringLiteral("/mnt/slow"));
  // 2 is the value with nothing stored; the 50 typed into the dialog must not get through.
  EXPECT_EQ(TSFBehaviour::GetAttemptCount(), 2);
}

TEST_F(BehaviourDialogTest, OkRewritesRulesUnderNewNamesAndKeepsTheirValues) {
  IEditingSpecialPathInfoPtr rule = TSFBehaviour::CreateEmptyEditingInfo();
  rule->SetPath(QStringLiteral("/mnt/a & b"));
  rule->SetLimitMaximumSpeed(true);
  rule->SetMaximumSpeedKBytes(300);
  rule->SetFlushCacheOnEachWrite(true);
  TSFBehaviour::SetNewSpecialPathInfos({rule});

  QStringList names;
  // The first round has no earlier name to compare with. The second loads what the first saved and
  // must write yet another name, so a rule's name cannot be used to find it again after OK.
  for (int round = 0; round < 2; ++round) {
    TfmSFBehaviour dialog(nullptr);
    PressLater(dialog.sbOk);
    ASSERT_EQ(dialog.ShowModal(), QDialog::Accepted);
    const QStringList now = RuleNames(SettingsText());
    // Exactly one section means the old one was removed and not left beside the new one.
    ASSERT_EQ(now.size(), 1);
    EXPECT_FALSE(names.contains(now[0]));
    names << now;
    const TSpecialPathInfoList rules = TSFBehaviour::ReadAllSpecialPathInfos();
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0]->GetPath(), QStringLiteral("/mnt/a & b"));
    EXPECT_TRUE(rules[0]->GetLimitMaximumSpeed());
    EXPECT_TRUE(rules[0]->GetFlushCacheOnEachWrite());
    EXPECT_EQ(rules[0]->GetMaximumSpeedKBytes(), 300);
  }
}

TEST_F(BehaviourDialogTest, RowsAddedRemovedAndChosen) {
  IEditingSpecialPathInfoPtr rule = TSFBehaviour::CreateEmptyEditingInfo();
  rule->SetPath(QStringLiteral("/mnt/old"));
  TSFBehaviour::SetNewSpecialPathInfos({rule});
  TfmSFBehaviour dialog(nullptr);
  int asked = 0;
  dialog.SetChooseFolder([&asked](QWidget*, const QString& ACaption, QString& APath) {
    ++asked;
    EXPECT_EQ(ACaption, QStringLiteral("Please, select special path"));
    // Cancelled the first time, a folder the second.
    if (asked == 1) return false;
    APath = QStringLiteral("/mnt/new");
    return true;
  });
  dialog.LoadValues();
  ASSERT_EQ(dialog.SpecialPathRows().size(), 1);
  TFrBehaviourSpecialPath* chosen = dialog.AddSpecialPath();
  chosen->LabelCurrentPath->click();
  // A cancelled choice leaves the row with its initial text, "Path".
  EXPECT_EQ(chosen->Path(), QStringLiteral("Path"));
  chosen->LabelCurrentPath->click();
  EXPECT_EQ(chosen->Path(), QStringLiteral("/mnt/new"));
  dialog.AddSpecialPath();  // never given a folder
  dialog.SpecialPathRows().first()->LabelPathDelete->click();
  // No event loop runs here, so events are delivered by hand: first the ordinary posted ones, then
  // the deferred deletes, which have to be asked for by type. One loaded row plus two added minus
  // one deleted leaves two.
  QApplication::sendPostedEvents();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_EQ(dialog.SpecialPathRows().size(), 2);
  dialog.StoreValues();

  QStringList paths;
  for (const auto& info : TSFBehaviour::ReadAllSpecialPathInfos()) paths << info->GetPath();
  // Sorting makes the check independent of the order of the rules. The row without a folder is
  // stored too, with "Path" as its path.
  paths.sort();
  EXPECT_EQ(paths, (QStringList{QStringLiteral("/mnt/new"), QStringLiteral("Path")}));
}

TEST_F(BehaviourDialogTest, OkWithNoRowsRemovesEverySpecialPath) {
  IEditingSpecialPathInfoPtr rule = TSFBehaviour::CreateEmptyEditingInfo();
  rule->SetPath(QStringLiteral("/mnt/x"));
  TSFBehaviour::SetNewSpecialPathInfos({rule});
  TfmSFBehaviour dialog(nullptr);
  dialog.LoadValues();
  // Deleting a row object directly, without its delete label, must also take it out of what
  // StoreValues writes.
  for (TFrBehaviourSpecialPath* row : dialog.SpecialPathRows()) delete row;
  dialog.StoreValues();
  EXPECT_TRUE(TSFBehaviour::ReadAllSpecialPathInfos().empty());
  EXPECT_TRUE(RuleNames(SettingsText()).isEmpty());
}

TEST_F(BehaviourDialogTest, StartsOnTheFirstTab) {
  TfmSFBehaviour dialog(nullptr);
  EXPECT_EQ(dialog.ItemsPageControl->currentWidget()->objectName(), QStringLiteral("tsAutorun"));
  dialog.SelectPage(TfmSFBehaviour::tpDeletionOptions);
  EXPECT_EQ(dialog.ItemsPageControl->currentWidget()->objectName(), QStringLiteral("tsDeletionOptions"));
}

}  // namespace
