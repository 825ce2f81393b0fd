/*
 * Tests the console side of a copy job: the query that asks what to do with an existing target,
 * and the result that prints the final counts. Input comes from a pseudo-terminal or a temporary
 * file, and printed text is mostly collected in a temporary file and read back. A query gets its
 * answer either from the action number given to its constructor or from a line read during Ask,
 * and the tests then read LastInstruction and DoForAll. Text is typed before Ask is called,
 * because one thread plays both the user and the program.
 */
#include "copyengine/console/ConsoleJobPorts.h"

#include "copyengine/job/CopySources.h"
#include "foundation/text/HashedStringList.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// Flushes before rewinding so that text still in the stream's buffer is part of what is read back.
// The read leaves the position at the end of the file.
std::string ReadAll(FILE* AFile) {
  std::fflush(AFile);
  std::rewind(AFile);
  std::string text;
  char buffer[512];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, AFile)) > 0) text.append(buffer, n);
  return text;
}

// A pseudo-terminal: what is written to the master is what the program reads.
class Terminal {
 public:
  Terminal() {
    // O_NOCTTY, here and on the slave, keeps the pseudo-terminal from becoming the test's
    // controlling terminal, where a hang-up could send SIGHUP to the test process.
    Master = ::posix_openpt(O_RDWR | O_NOCTTY);
    // A constructor cannot report a failed step, so each one leaves In null; the tests assert on
    // In before they type or ask.
    if (Master < 0 || ::grantpt(Master) != 0 || ::unlockpt(Master) != 0) return;
    const int slave = ::open(::ptsname(Master), O_RDWR | O_NOCTTY);
    if (slave < 0) return;
    termios mode;
    ::tcgetattr(slave, &mode);
    // Only echo is turned off. Line mode stays as it was, so typed text reaches the reader once
    // its newline arrives.
    mode.c_lflag &= ~ECHO;
    ::tcsetattr(slave, TCSANOW, &mode);
    // From here the stream owns the slave descriptor, and fclose in the destructor closes both.
    In = ::fdopen(slave, "r");
  }
  ~Terminal() {
    if (In) std::fclose(In);
    if (Master >= 0) ::close(Master);
  }
  void Type(const char* AText) { ASSERT_GT(::write(Master, AText, strlen(AText)), 0); }
  // The terminal hangs up: reads on it end.
  void HangUp() {
    ::close(Master);
    // Tells the destructor that the master is closed already, so the descriptor number is not
    // closed twice.
    Master = -1;
  }
  int Master = -1;
  FILE* In = nullptr;
};

// A small letter answers for one file and a capital for all, except that c and C both give
// sfiAskMe with no for-all. The letter b counts as an answer only where replacing bad blocks is
// offered.
TEST(ConsolePortsTest, AnswersOfALine) {
  struct {
    const char* Line;
    bool ReplaceBad;
    bool Answers;
    TSFInstruction Instruction;
    bool ForAll;
  } cases[] = {
      {"s", true, true, sfiSkip, false},          {"S", true, true, sfiSkip, true},
      {" r ", true, true, sfiReplaceFull, false}, {"R", true, true, sfiReplaceFull, true},
      {"b", true, true, sfiReplaceBad, false},    {"B", true, true, sfiReplaceBad, true},
      {"b", false, false, sfiReplaceBad, false},  {"a", true, true, sfiAppend, false},
      {"A", true, true, sfiAppend, true},         {"c", true, true, sfiAskMe, false},
      {"C", true, true, sfiAskMe, false},         {"", true, false, sfiAskMe, false},
      {"skip", true, false, sfiAskMe, false},     {"x", true, false, sfiAskMe, false},
  };
  for (const auto& c : cases) {
    TSFInstruction instruction = sfiAskMe;
    bool forAll = false;
    const bool answers = TSFConsoleTargetQuery::ParseAnswer(c.Line, c.ReplaceBad, instruction, forAll);
    EXPECT_EQ(answers, c.Answers) << c.Line;
    // Rows without an answer stop here, so their Instruction and ForAll columns are never
    // compared.
    if (!answers || !c.Answers) continue;
    EXPECT_EQ(instruction, c.Instruction) << c.Line;
    EXPECT_EQ(forAll, c.ForAll) << c.Line;
  }
}

TEST(ConsolePortsTest, InputThatIsNoTerminalCancels) {
  FILE* in = std::tmpfile();
  FILE* out = std::tmpfile();
  std::fputs("S\n", in);
  // Puts the position back before the S, a valid skip-all answer, so the refusal below cannot come
  // from reaching the end of the file.
  std::rewind(in);
  TSFConsoleTargetQuery query(0, in, out);
  query.OpenQuery();
  TThreadSafeSFCopyInfo record;
  EXPECT_FALSE(query.Ask("/s/a", "/t/a", record, true));
  EXPECT_FALSE(query.DoForAll());
  EXPECT_NE(ReadAll(out).find("no terminal"), std::string::npos);
  TSFConsoleTargetQuery none(0, nullptr, out);
  EXPECT_FALSE(none.Ask("/s/a", "/t/a", record, true));
  std::fclose(in);
  std::fclose(out);
}

TEST(ConsolePortsTest, TerminalAnswerForAll) {
  Terminal terminal;
  ASSERT_NE(terminal.In, nullptr);
  FILE* out = std::tmpfile();
  TSFConsoleTargetQuery query(0, terminal.In, out);
  query.OpenQuery();
  EXPECT_FALSE(query.DoForAll());
  // A line that answers nothing asks again.
  terminal.Type("what\nB\n");
  TThreadSafeSFCopyInfo record;
  // The escape byte in the source name must be printed as a question mark, or a file name could
  // send commands to the user's terminal.
  ASSERT_TRUE(query.Ask("/s/a\x1b[2J", "/t/a", record, true));
  EXPECT_EQ(query.LastInstruction(), sfiReplaceBad);
  EXPECT_TRUE(query.DoForAll());
  const std::string shown = ReadAll(out);
  EXPECT_NE(shown.find("Source file: /s/a?[2J"), std::string::npos) << shown;
  EXPECT_EQ(shown.find('\x1b'), std::string::npos);
  // Each prompt contains this text once, so two matches mean one prompt answered by "what" and a
  // second answered by "B".
  size_t prompts = 0;
  for (size_t at = shown.find("c)ancel"); at != std::string::npos; at = shown.find("c)ancel", at + 1))
    ++prompts;
  EXPECT_EQ(prompts, 2u);
  std::fclose(out);
}

TEST(ConsolePortsTest, TerminalCancelAndHangUp) {
  Terminal terminal;
  ASSERT_NE(terminal.In, nullptr);
  FILE* out = std::tmpfile();
  TSFConsoleTargetQuery query(0, terminal.In, out);
  TThreadSafeSFCopyInfo record;
  terminal.Type("s\n");
  ASSERT_TRUE(query.Ask("/s/a", "/t/a", record, false));
  EXPECT_EQ(query.LastInstruction(), sfiSkip);
  EXPECT_FALSE(query.DoForAll());
  terminal.Type("c\n");
  EXPECT_FALSE(query.Ask("/s/b", "/t/b", record, false));
  // With the master closed a read on the slave ends instead of waiting, and Ask must take that as
  // a cancel.
  terminal.HangUp();
  EXPECT_FALSE(query.Ask("/s/c", "/t/c", record, false));
  std::fclose(out);
}

// Input is null throughout, so the instruction can come only from the number. 0, 7 and -1 all
// leave sfiAskMe, which shows that numbers outside the known range fall back to asking.
TEST(ConsolePortsTest, ChoiceMadeBeforehandAppliesToAll) {
  struct {
    int ReplaceAction;
    bool ForAll;
    TSFInstruction Instruction;
  } cases[] = {
      {0, false, sfiAskMe}, {1, true, sfiReplaceFull}, {2, true, sfiSkip},   {4, true, sfiReplaceBad},
      {5, true, sfiAppend}, {6, true, sfiReplaceOld},  {7, false, sfiAskMe}, {-1, false, sfiAskMe},
  };
  for (const auto& c : cases) {
    TSFConsoleTargetQuery query(c.ReplaceAction, nullptr, stdout);
    query.OpenQuery();
    EXPECT_EQ(query.DoForAll(), c.ForAll) << c.ReplaceAction;
    EXPECT_EQ(query.LastInstruction(), c.Instruction) << c.ReplaceAction;
  }
  // Detection that ends before any question drops the choice.
  TSFConsoleTargetQuery query(3, nullptr, stdout);
  query.DetectionEnded();
  query.OpenQuery();
  EXPECT_FALSE(query.DoForAll());
}

TEST(ConsolePortsTest, ResultPrintsCountsAndNeverRepeats) {
  TUTF8RTHashedStringList paths(true);
  auto add = [&](const char* ASource, bool ABad, bool ACopied) {
    auto* record = new TThreadSafeSFCopyInfo;
    {
      // The inner block ends the writer's life before the record is handed to the list.
      TSFCopyInfoWriter info(*record);
      info->SetNotCopiedYet(!ACopied);
      info->SetInstruction(sfiCopy);
      if (ABad) info->AddBadSector(0, 0, 512, false, 1);
    }
    paths.AddObject(SFMakeEntryLine(ASource, QStringLiteral("/t/x")), record);
  };
  FILE* out = std::tmpfile();
  TSFConsoleCopyResult result(out);
  add("/s/a", false, true);
  add("/s/b", false, true);
  // Two complete files give nothing to report, so Begin returns false and prints nothing. The
  // second Begin counts afresh: the output says 2 complete, not 4.
  EXPECT_FALSE(result.Begin(paths));
  add("/s/c", true, true);
  add("/s/d", false, false);
  add("/s/e", false, false);
  EXPECT_TRUE(result.Begin(paths));
  EXPECT_EQ(result.ShowModal(), kSFModalResultOK);
  EXPECT_TRUE(result.PathsToRepeat().isEmpty());
  result.End();
  EXPECT_EQ(ReadAll(out), "Files copied completely: 2\nFiles copied partially: 1\nFiles not copied: 2\n");
  std::fclose(out);
}

}  // namespace
