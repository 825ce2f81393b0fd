// The wizard's command text and the finish page's defaults per task.
#include "app/wizard/window/WizardCommand.h"

#include "foundation/rtl/StringList.h"

#include <gtest/gtest.h>

namespace {

TEST(WizardCommand, TheCommandOfTheTaskFileVector) {
  TSFWizardCommand command;
  command.Sources = {QStringLiteral("/data/a b"), QStringLiteral("/data/c")};
  command.Target = QStringLiteral("/mnt/t");
  command.ReplaceAction = sfiReplaceOld;
  // The source list is comma text inside comma text: the space makes the inner level quote
  // "/data/a b", then the outer level quotes the whole Source entry and doubles those quotes. The
  // match is exact, down to the one lower-case false.
  EXPECT_EQ(SFWizardCommandText(command),
            QStringLiteral("Cmd=DoCopy,\"Source=\"\"/data/a b\"\",/data/c\",Target=/mnt/t,CopyFolderToSubFolder=false,"
                           "ReplaceAction=6,NoTargetSkip=False,HintCopyMultimedia=False,HintTargetIsRemote=False,"
                           "ExploreTargetAtEnd=True"));
}

TEST(WizardCommand, SourcesWithCommasAndQuotesComeBackIntact) {
  TSFWizardCommand command;
  command.Sources = {QStringLiteral("/a,b"), QStringLiteral("/q\"uote"), QStringLiteral("/plain")};
  command.Target = QStringLiteral("/t x");
  // Adds the FlagToNotifyAtEnd entry, which the command above, without a flag, does not have.
  command.NotifyFlag = QStringLiteral("SFWait0123456789ABCDEF0123456789ABCDEF");
  TStringList outer;
  // Undoes the two levels in turn: the outer parse yields the entries, and the value of Source is
  // then parsed again as a list.
  outer.SetCommaText(SFWizardCommandText(command));
  TStringList sources;
  sources.SetCommaText(outer.Values(QStringLiteral("Source")));
  ASSERT_EQ(sources.Count(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sources[i], command.Sources[i]);
  EXPECT_EQ(outer.Values(QStringLiteral("Target")), QStringLiteral("/t x"));
  EXPECT_EQ(outer.Values(QStringLiteral("FlagToNotifyAtEnd")), command.NotifyFlag);
}

TEST(WizardCommand, HintsAndDefaultsFollowTheTask) {
  struct TCase {
    int Task;
    TSFInstruction Action;
    bool NoTargetSkip;
    const char* Multimedia;
    const char* Remote;
  };
  // In this table only task 1 hints at multimedia, only 4 at a remote target, only 2 skips missing
  // targets, and only 7 asks.
  const TCase cases[] = {{0, sfiReplaceOld, false, "False", "False"}, {1, sfiReplaceOld, false, "True", "False"},
                         {2, sfiReplaceBad, true, "False", "False"},  {3, sfiReplaceOld, false, "False", "False"},
                         {4, sfiReplaceOld, false, "False", "True"},  {7, sfiAskMe, false, "False", "False"}};
  for (const TCase& c : cases) {
    const TSFWizardDefaults defaults = SFWizardDefaultsForTask(c.Task);
    EXPECT_EQ(defaults.ReplaceAction, c.Action) << c.Task;
    EXPECT_EQ(defaults.DontCopySourceFileIfTargetNotExists, c.NoTargetSkip) << c.Task;
    TSFWizardCommand command;
    command.TaskIndex = c.Task;
    const QStringList entries = SFWizardCommandEntries(command);
    // Entries are found by position, counted from zero with Cmd first, so a new entry before the
    // hints shifts these indexes.
    EXPECT_EQ(entries[6], QStringLiteral("HintCopyMultimedia=") + QLatin1String(c.Multimedia));
    EXPECT_EQ(entries[7], QStringLiteral("HintTargetIsRemote=") + QLatin1String(c.Remote));
  }
}

}  // namespace
