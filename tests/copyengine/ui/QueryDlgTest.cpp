/*
 * Checks the question that lets a user skip, replace, append or cancel for a source and a target
 * file, and the object that asks it during a job. Tests write files with chosen sizes and times,
 * have the form show them, and click its buttons from a timer while Ask blocks in the modal loop.
 * An answer comes back as an instruction and a for-all flag held by the query object. OpenQuery
 * comes before Ask, as it provides the form. A non-modal template can record a choice earlier, and
 * the next OpenQuery takes it over for all files.
 */
#include "copyengine/ui/QueryDlg.h"

#include "foundation/rtl/DateTime.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/system/FileTools.h"
#include "foundation/system/WinTools.h"
#include "foundation/text/SteadfileCommon.h"

#include <QCheckBox>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <functional>

namespace {

// The ASSERT macros need a void function and leave only this helper, so after a failure here the
// calling test still goes on.
void WriteFile(const QString& APath, int ASize, time_t AModified) {
  // The path is turned into its native bytes because open takes bytes, not a QString.
  const QByteArray native = PathCodec::Encode(APath);
  const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  const QByteArray bytes(ASize, 'x');
  ASSERT_EQ(::write(fd, bytes.constData(), bytes.size()), ASize);
  // Sets access and modification time to the same whole second. It has to follow the write, which
  // would otherwise move the modification time to now.
  const timespec times[2] = {{AModified, 0}, {AModified, 0}};
  ASSERT_EQ(::futimens(fd, times), 0);
  ::close(fd);
}

// Runs the action once the modal loop is running; a dialog it leaves open is rejected
// after a while, so a broken answer fails the test instead of hanging it.
void WhenShown(QDialog* ADialog, std::function<void()> AAction, bool* AStuck = nullptr) {
  QTimer::singleShot(0, ADialog, std::move(AAction));
  // The timer below has no context object and may fire after the dialog is gone, even in a later
  // test. The guarded pointer is null by then and nothing happens.
  QPointer<QDialog> dialog(ADialog);
  QTimer::singleShot(3000, [dialog, AStuck] {
    if (dialog && dialog->isVisible()) {
      // AStuck points to a local of the test, so it is written only while the dialog is still
      // open, which means the test is still waiting in it.
      if (AStuck) *AStuck = true;
      dialog->reject();
    }
  });
}

class QueryDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Dir.isValid());
    // Only the paths are set. Neither file exists until a test writes it, which the missing-target
    // case relies on.
    Source = Dir.filePath(QStringLiteral("source.bin"));
    Target = Dir.filePath(QStringLiteral("target.bin"));
  }
  QTemporaryDir Dir;
  QString Source;
  QString Target;
};

TEST_F(QueryDlgTest, PrepareShowsBothFilesAndBoldsTheNewer) {
  WriteFile(Source, 10, 1700000000);
  WriteFile(Target, 5000, 1600000000);
  TfmSFCopyQueryDlg dlg(nullptr);
  EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Please choose appropriate action"));
  EXPECT_TRUE(dlg.windowFlags() & Qt::WindowStaysOnTopHint);
  TThreadSafeSFCopyInfo record;
  dlg.Prepare(Source, Target, QStringLiteral("why"), &record, true);
  EXPECT_EQ(dlg.LabelSource->text(), Source);
  EXPECT_EQ(dlg.LabelTarget->text(), Target);
  EXPECT_EQ(dlg.LabelDescription->text(), QStringLiteral("why"));
  EXPECT_EQ(dlg.LabelSourceSize->text(), SizeToText(10));
  EXPECT_EQ(dlg.LabelTargetSize->text(), SizeToText(5000));
  // The expected text is built from the file's own time with the same formatter, so the check
  // holds in any time zone.
  EXPECT_EQ(dlg.LabelSourceDate->text(),
            FormatDateTime(QStringLiteral("c"), GetDateTimeOfFile(Source, fttUpdate, false, false)));
  // The source is newer here, 1700000000 against 1600000000, so its path is the bold one.
  EXPECT_TRUE(dlg.LabelSource->font().bold());
  EXPECT_FALSE(dlg.LabelTarget->font().bold());
  EXPECT_TRUE(dlg.btnReplaceBad->isEnabled());
  EXPECT_TRUE(dlg.btnReplaceBad->isDefault());
  // The record has no bad sectors, so the focus goes to Skip, although the bad-data button is
  // enabled and is the default.
  EXPECT_EQ(dlg.focusWidget(), dlg.btnSkip);

  // The other way round, and equal times.
  WriteFile(Target, 5000, 1800000000);
  // The same form is prepared again, so Prepare must also clear the bold left by the last run. The
  // target at 1800000000 is now the newer file.
  dlg.Prepare(Source, Target, QString(), &record, true);
  EXPECT_FALSE(dlg.LabelSource->font().bold());
  EXPECT_TRUE(dlg.LabelTarget->font().bold());
  // With equal times neither file is newer and neither path is bold.
  WriteFile(Target, 5000, 1700000000);
  dlg.Prepare(Source, Target, QString(), &record, true);
  EXPECT_FALSE(dlg.LabelSource->font().bold());
  EXPECT_FALSE(dlg.LabelTarget->font().bold());
}

TEST_F(QueryDlgTest, MissingTargetAndNoReplaceBad) {
  WriteFile(Source, 10, 1700000000);
  TfmSFCopyQueryDlg dlg(nullptr);
  TThreadSafeSFCopyInfo record;
  {
    TSFCopyInfoWriter info(record);
    info->AddBadSector(0, 0, 512, false, 1);
  }
  dlg.Prepare(Source, Target, QString(), &record, false);
  // A missing target is no error for the form: it shows a size of 0 and the zero date.
  EXPECT_EQ(dlg.LabelTargetSize->text(), SizeToText(0));
  EXPECT_EQ(dlg.LabelTargetDate->text(), FormatDateTime(QStringLiteral("c"), 0));
  EXPECT_FALSE(dlg.btnReplaceBad->isEnabled());
  EXPECT_TRUE(dlg.btnReplaceBad->isDefault());
  // The disabled answer cannot take the focus.
  EXPECT_EQ(dlg.focusWidget(), dlg.btnSkip);
  // A record with bad blocks puts the focus on the bad-data answer.
  dlg.Prepare(Source, Target, QString(), &record, true);
  EXPECT_EQ(dlg.focusWidget(), dlg.btnReplaceBad);
}

TEST_F(QueryDlgTest, TimesAreWrittenAsTheUsersLocaleWritesThem) {
  // 9 March 2026 07:05:03 local time.
  std::tm local{};
  // tm_year counts from 1900 and tm_mon from 0, so month 2 is March.
  local.tm_year = 2026 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 9;
  local.tm_hour = 7;
  local.tm_min = 5;
  local.tm_sec = 3;
  // -1 lets mktime work out whether daylight saving time applies on that day.
  local.tm_isdst = -1;
  // mktime reads the fields as local time and the form shows local time, so the expected text is
  // the same in any time zone.
  const time_t modified = std::mktime(&local);
  WriteFile(Source, 10, modified);
  WriteFile(Target, 10, modified);
  struct TCase {
    const char* Locale;
    const char* Text;
  };
  // The two locales differ in each part: German pads day and month, has a two-digit year and
  // colons; Finnish drops the leading zeros of day, month and hour, and puts dots in the time.
  for (const TCase& c : {TCase{"de_DE", "09.03.26 07:05:03"}, TCase{"fi_FI", "9.3.2026 7.05.03"}}) {
    SCOPED_TRACE(c.Locale);
    SetLocaleFormatSettings(
        std::make_shared<TFormatSettings>(FormatSettingsOfLocale(QLocale(QString::fromLatin1(c.Locale)))));
    TfmSFCopyQueryDlg dlg(nullptr);
    // The record may be null; the dates are filled without it.
    dlg.Prepare(Source, Target, QString(), nullptr, true);
    EXPECT_EQ(dlg.LabelSourceDate->text(), QString::fromLatin1(c.Text));
    EXPECT_EQ(dlg.LabelTargetDate->text(), QString::fromLatin1(c.Text));
  }
  // The format settings are shared, so the override is removed for the tests that follow.
  SetLocaleFormatSettings(nullptr);
}

TEST_F(QueryDlgTest, EachButtonAnswers) {
  WriteFile(Source, 10, 1700000000);
  WriteFile(Target, 10, 1600000000);
  // Answered is what Ask returns. Cancel is the one button that makes it false, and it leaves the
  // instruction at sfiAskMe.
  struct {
    QPushButton* TfmSFCopyQueryDlg::*Button;
    bool Answered;
    TSFInstruction Instruction;
  } cases[] = {
      {&TfmSFCopyQueryDlg::btnSkip, true, sfiSkip},
      {&TfmSFCopyQueryDlg::btnReplaceFull, true, sfiReplaceFull},
      {&TfmSFCopyQueryDlg::btnReplaceBad, true, sfiReplaceBad},
      {&TfmSFCopyQueryDlg::btnReplaceOld, true, sfiReplaceOld},
      {&TfmSFCopyQueryDlg::btnAppend, true, sfiAppend},
      {&TfmSFCopyQueryDlg::btnCancel, false, sfiAskMe},
  };
  for (const auto& c : cases) {
    // A fresh query for each button, so no earlier answer can carry over.
    TSFTargetQueryDialog query(nullptr);
    query.OpenQuery();
    // OpenQuery has already made the form, so the click can be queued on it before Ask blocks.
    TfmSFCopyQueryDlg* dlg = query.QueryDialog();
    ASSERT_NE(dlg, nullptr);
    bool stuck = false;
    WhenShown(
        dlg, [dlg, &c] { (dlg->*c.Button)->click(); }, &stuck);
    TThreadSafeSFCopyInfo record;
    EXPECT_EQ(query.Ask(Source, Target, record, true), c.Answered) << c.Instruction;
    // Needed for the Cancel case: a button that did nothing would end in the timed reject, and Ask
    // would return false just the same.
    EXPECT_FALSE(stuck);
    EXPECT_EQ(query.LastInstruction(), c.Instruction);
    EXPECT_FALSE(query.DoForAll());
  }
}

TEST_F(QueryDlgTest, ClosingTheWindowCancels) {
  TSFTargetQueryDialog query(nullptr);
  query.OpenQuery();
  TfmSFCopyQueryDlg* dlg = query.QueryDialog();
  WhenShown(dlg, [dlg] { dlg->close(); });
  TThreadSafeSFCopyInfo record;
  // Closing the window gives the same false as Cancel. Neither file was written here, so the
  // question also works without them.
  EXPECT_FALSE(query.Ask(Source, Target, record, true));
}

TEST_F(QueryDlgTest, AnswerForAllIsKeptForTheJob) {
  TSFTargetQueryDialog query(nullptr);
  query.OpenQuery();
  TfmSFCopyQueryDlg* dlg = query.QueryDialog();
  WhenShown(dlg, [dlg] {
    // The box must be ticked before the click, because the click ends the dialog and the flag is
    // taken with the answer.
    dlg->cbForAll->setChecked(true);
    dlg->btnReplaceOld->click();
  });
  TThreadSafeSFCopyInfo record;
  ASSERT_TRUE(query.Ask(Source, Target, record, true));
  EXPECT_TRUE(query.DoForAll());
  EXPECT_EQ(query.LastInstruction(), sfiReplaceOld);
  // The same form serves the rest of the job.
  query.OpenQuery();
  EXPECT_EQ(query.QueryDialog(), dlg);
  EXPECT_TRUE(query.DoForAll());
}

TEST_F(QueryDlgTest, TemplateShowsPlaceholdersAndMeansAllFiles) {
  TSFTargetQueryDialog query(nullptr);
  // The template is not modal, so the call returns at once and the widgets can be checked without
  // a queued action.
  query.ShowTemplate();
  TfmSFCopyQueryDlg* tpl = query.TemplateDialog();
  ASSERT_NE(tpl, nullptr);
  EXPECT_TRUE(tpl->isVisible());
  EXPECT_FALSE(tpl->isModal());
  EXPECT_TRUE(tpl->PreparedByTemplate());
  // The template stands for no single file, so the for-all box is ticked and locked.
  EXPECT_TRUE(tpl->cbForAll->isChecked());
  EXPECT_FALSE(tpl->cbForAll->isEnabled());
  EXPECT_EQ(tpl->LabelSource->text(), QStringLiteral("[Source file path template]"));
  EXPECT_EQ(tpl->LabelTarget->text(), QStringLiteral("[Target file path template]"));
  EXPECT_EQ(tpl->LabelSourceSize->text(), SizeToText(4611686014132420609LL));
  EXPECT_EQ(tpl->LabelTargetSize->text(), SizeToText(32767));
  EXPECT_TRUE(tpl->LabelSource->font().bold());
  EXPECT_FALSE(tpl->LabelTarget->font().bold());
  EXPECT_EQ(tpl->focusWidget(), tpl->btnReplaceBad);
  // Nothing has been clicked yet, so there is no choice to hand on.
  EXPECT_EQ(tpl->LastInstruction(), sfiAskMe);
}

TEST_F(QueryDlgTest, TemplateButtons) {
  // Append records its choice but leaves the template open, while the other buttons close it.
  // Cancel closes it with sfiAskMe, which means no choice was made.
  struct {
    QPushButton* TfmSFCopyQueryDlg::*Button;
    bool StaysOpen;
    TSFInstruction Recorded;
  } cases[] = {
      {&TfmSFCopyQueryDlg::btnSkip, false, sfiSkip},
      {&TfmSFCopyQueryDlg::btnReplaceFull, false, sfiReplaceFull},
      {&TfmSFCopyQueryDlg::btnReplaceBad, false, sfiReplaceBad},
      {&TfmSFCopyQueryDlg::btnReplaceOld, false, sfiReplaceOld},
      {&TfmSFCopyQueryDlg::btnAppend, true, sfiAppend},
      {&TfmSFCopyQueryDlg::btnCancel, false, sfiAskMe},
  };
  for (const auto& c : cases) {
    TSFTargetQueryDialog query(nullptr);
    query.ShowTemplate();
    TfmSFCopyQueryDlg* tpl = query.TemplateDialog();
    (tpl->*c.Button)->click();
    // The template is read before OpenQuery is called, because that call drops it and tpl is no
    // longer usable afterwards.
    EXPECT_EQ(tpl->isVisible(), c.StaysOpen) << c.Recorded;
    EXPECT_EQ(tpl->LastInstruction(), c.Recorded);

    // The first question takes the choice for all files and the template goes.
    query.OpenQuery();
    EXPECT_EQ(query.TemplateDialog(), nullptr);
    // A recorded choice becomes the answer for all files; after Cancel the flag stays off and each
    // file is asked about.
    EXPECT_EQ(query.DoForAll(), c.Recorded != sfiAskMe);
    if (c.Recorded != sfiAskMe) {
      EXPECT_EQ(query.LastInstruction(), c.Recorded);
    }
  }
}

TEST_F(QueryDlgTest, DetectionEndDropsTheTemplate) {
  TSFTargetQueryDialog query(nullptr);
  query.ShowTemplate();
  query.TemplateDialog()->btnReplaceFull->click();
  // Detection ends before any question took the choice over, so ReplaceFull is lost with the
  // template. In TemplateButtons OpenQuery comes first and the choice survives.
  query.DetectionEnded();
  EXPECT_EQ(query.TemplateDialog(), nullptr);
  query.OpenQuery();
  EXPECT_FALSE(query.DoForAll());
}

TEST_F(QueryDlgTest, FactoryMakesTheDialogOfTheCopyWindow) {
  // Declared before the query so that it outlives it; the check after reset needs the owner alive.
  QWidget owner;
  std::unique_ptr<ISFTargetQueryDialog> query = SFCreateTargetQueryDialog(&owner);
  query->OpenQuery();
  auto* impl = dynamic_cast<TSFTargetQueryDialog*>(query.get());
  ASSERT_NE(impl, nullptr);
  EXPECT_EQ(impl->QueryDialog()->parentWidget(), &owner);
  // The query must delete its form itself. An empty child list shows that the form was not left
  // for the parent to clean up.
  query.reset();
  EXPECT_TRUE(owner.findChildren<TfmSFCopyQueryDlg*>().isEmpty());
}

}  // namespace
