// "Keep target file intact" in a task file, and ReplaceAction=2 on the helper's command
// line, keep the targets that exist and copy the files that have none, unless the
// task says not to copy files without a target. Run as real processes.
#include "tests/app/wizard/WizardTestSupport.h"

#include "tests/app/HelperRunSupport.h"

#include <QComboBox>

namespace {

// Each test lays out one folder per case, runs the copy through the helper as a real process, and
// hands the result to a shared check of exit code, totals line and files on disk. One test reaches
// the setting through the wizard and an exported task file, the other through command-line
// arguments. The cases use separate folders because a copied new.txt would count as an existing
// target in the next run.
class KeepExistingTargetsRun : public WizardTest {
 protected:
  // s/new.txt has no target yet; s/old.txt has one that must stay.
  void MakeFiles(const QString& ADir) {
    MakePath(ADir + QStringLiteral("/s/new.txt"), "new", true);
    // The source and target of old.txt differ in content, so an overwrite shows up as "source"
    // where "OLD" should be.
    MakePath(ADir + QStringLiteral("/s/old.txt"), "source", true);
    MakePath(ADir + QStringLiteral("/t/old.txt"), "OLD", true);
  }
  QString Home(const QString& ARelative) { return FUser.Path("home") + QLatin1Char('/') + ARelative; }
  void ExpectKeptAndCopied(const QString& ADir, const THelperRun& ARun, bool ANewCopied) {
    // A fatal assertion returns from this method only, so the calling loop still goes on to its
    // next case.
    ASSERT_TRUE(ARun.Ended) << "the helper never got its end";
    EXPECT_EQ(ARun.ExitCode, 0) << ARun.Said.toStdString();
    // A kept target counts as skipped, not as "not copied", and the exit code stays 0. With
    // new.txt copied the two files split into full 1 and skipped 1; with it left out, both are
    // skipped.
    const QString totals = ANewCopied ? QStringLiteral("files 2, full 1, partial 0, not copied 0, not moved 0, skipped 1")
                                      : QStringLiteral("files 2, full 0, partial 0, not copied 0, not moved 0, skipped 2");
    EXPECT_TRUE(ARun.Said.contains(totals)) << ARun.Said.toStdString();
    EXPECT_TRUE(ARun.ProgramEnded);
    EXPECT_EQ(ReadAll(Home(ADir + QStringLiteral("/t/old.txt"))), QByteArray("OLD"));
    EXPECT_EQ(QFile::exists(Home(ADir + QStringLiteral("/t/new.txt"))), ANewCopied);
    if (ANewCopied) {
      EXPECT_EQ(ReadAll(Home(ADir + QStringLiteral("/t/new.txt"))), QByteArray("new"));
    }
  }
};

TEST_F(KeepExistingTargetsRun, TheWizardsKeepChoiceInATaskFileCopiesOnlyWhatHasNoTarget) {
  const struct {
    const char* Dir;
    bool NoTargetSkip;
  } cases[] = {{"keep", false}, {"keep-only-existing", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Dir);
    const QString dir = QLatin1String(c.Dir);
    MakeFiles(dir);
    auto wizard = NewWizard();
    WalkToFinish(*wizard, 0, {Home(dir + QStringLiteral("/s/new.txt")), Home(dir + QStringLiteral("/s/old.txt"))},
                 Home(dir + QStringLiteral("/t")));
    auto* finish = Current<TFrMainTasksFinishPage>(*wizard);
    finish->ExploreTargetAtEndBox()->setChecked(false);
    auto* actions = finish->findChild<QComboBox*>(QStringLiteral("cbTargetReplaceActions"));
    ASSERT_NE(actions, nullptr);
    // findText gives -1 if the wording is not in the box, which would clear the selection; the
    // assertion on sfiSkip stops the test before a task with another action is exported.
    actions->setCurrentIndex(actions->findText(QStringLiteral("Keep target file intact")));
    ASSERT_EQ(finish->GetReplaceAction(), sfiSkip);
    finish->findChild<QCheckBox*>(QStringLiteral("cbDontCopySourceFileIfTargetNotExists"))->setChecked(c.NoTargetSkip);
    const QString task = Home(dir + QStringLiteral(".xml"));
    wizard->ExportToXml(task);
    const QString pathArgument = QStringLiteral("Path=") + task;
    const THelperRun run =
        RunSteadfileHelper(FUser.Environment(), {QStringLiteral("Cmd=ExecuteXml"), pathArgument}, pathArgument);
    // The flag is inverted: the case says whether to skip new.txt, the check asks whether it was
    // copied.
    ExpectKeptAndCopied(dir, run, !c.NoTargetSkip);
  }
}

TEST_F(KeepExistingTargetsRun, ReplaceActionTwoOnTheHelpersCommandLineCopiesOnlyWhatHasNoTarget) {
  const struct {
    const char* Dir;
    const char* NoTargetSkip;
    bool NewCopied;
  } cases[] = {{"cmd", nullptr, true}, {"cmd-false", "NoTargetSkip=False", true}, {"cmd-true", "NoTargetSkip=True", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Dir);
    const QString dir = QLatin1String(c.Dir);
    MakeFiles(dir);
    // Both sources travel in one Source argument, separated by a comma.
    const QString source =
        QStringLiteral("Source=") + Home(dir + QStringLiteral("/s/new.txt")) + QLatin1Char(',') + Home(dir + QStringLiteral("/s/old.txt"));
    QStringList arguments = {QStringLiteral("Cmd=DoCopy"), source, QStringLiteral("Target=") + Home(dir + QStringLiteral("/t")),
                             QStringLiteral("ReplaceAction=2"), QStringLiteral("Silent=True")};
    if (c.NoTargetSkip) arguments.append(QLatin1String(c.NoTargetSkip));
    const THelperRun run = RunSteadfileHelper(FUser.Environment(), arguments, source);
    ExpectKeptAndCopied(dir, run, c.NewCopied);
  }
}

}  // namespace
