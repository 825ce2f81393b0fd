// The command text: comma text round trips, value lookup, the three Boolean readings
// and the end-of-job event names.
#include "app/commands/CommandText.h"
#include "app/commands/JobOutcome.h"

#include <gtest/gtest.h>

namespace {

struct TCommaCase {
  const char* Text;
  QStringList Items;
};

TEST(CommandText, ReadsCommaTextByTheClassLibraryRules) {
  const TCommaCase cases[] = {
      {"a b", {"a", "b"}},
      {"\"x,y\"", {"x,y"}},
      {"\"\"", {""}},
      {"", {}},
      {"a,", {"a", ""}},
      {",a", {"", "a"}},
      {"\"abc\"def", {"abc", "def"}},
      {"\"a\"\"b\"", {"a\"b"}},
      {"Cmd=DoCopy,\"Source=\"\"/data/a b\"\",/data/c\",Target=/mnt/t",
       {"Cmd=DoCopy", "Source=\"/data/a b\",/data/c", "Target=/mnt/t"}},
  };
  for (const TCommaCase& c : cases) {
    TStringList list;
    list.SetCommaText(QString::fromUtf8(c.Text));
    EXPECT_EQ(list.ToQStringList(), c.Items) << c.Text;
  }
}

TEST(CommandText, WritingAndReadingBackIsTheIdentity) {
  const QList<QStringList> lists = {
      {}, {""}, {"a", ""}, {"", "a"}, {"a\"b"}, {"x,y", "p q"}, {"Source=\"/data/a b\",/data/c"}, {"\t", " "}};
  for (const QStringList& items : lists) {
    TStringList list;
    list.AddStrings(items);
    TStringList back;
    back.SetCommaText(list.CommaText());
    EXPECT_EQ(back.ToQStringList(), items) << list.CommaText().toStdString();
  }
}

TEST(CommandText, NestsASourceListInsideTheOuterText) {
  TStringList sources;
  sources.AddStrings(QStringList{"/data/a b", "/data/c"});
  TStringList command;
  command.Add(QStringLiteral("Source=") + sources.CommaText());
  EXPECT_EQ(command.CommaText(), QStringLiteral("\"Source=\"\"/data/a b\"\",/data/c\""));
  TStringList read;
  read.SetCommaText(command.CommaText());
  TStringList inner;
  inner.SetCommaText(SFCommandValue(read, QStringLiteral("Source")));
  EXPECT_EQ(inner.ToQStringList(), (QStringList{"/data/a b", "/data/c"}));
}

TEST(CommandText, FindsTheFirstItemByNameIgnoringCaseAndKeepsEverythingAfterItsFirstEquals) {
  TStringList command;
  command.AddStrings(QStringList{"/Silent", "cmd=DoCopy", "CMD=Other", "Path=a=b", "Empty="});
  EXPECT_EQ(SFCommandValue(command, QStringLiteral("Cmd")), QStringLiteral("DoCopy"));
  EXPECT_EQ(SFCommandValue(command, QStringLiteral("path")), QStringLiteral("a=b"));
  EXPECT_EQ(SFCommandValue(command, QStringLiteral("Empty")), QString());
  EXPECT_TRUE(SFCommandHasName(command, QStringLiteral("Empty")));
  EXPECT_EQ(SFCommandValue(command, QStringLiteral("Missing")), QString());
  EXPECT_FALSE(SFCommandHasName(command, QStringLiteral("/Silent")));
}

TEST(CommandText, ArgumentsBecomeItemsAsGiven) {
  TStringList command;
  SFCommandFromArguments({"Cmd=DoCopy", "Source=/a b,c", "Target=\"q\""}, command);
  EXPECT_EQ(command.ToQStringList(), (QStringList{"Cmd=DoCopy", "Source=/a b,c", "Target=\"q\""}));
}

struct TBoolCase {
  const char* Text;
  bool TrueOnly;
  int TextOrDigit;  // -1: the default
  int ClassLibrary;
};

TEST(CommandText, ReadsBooleansInTheirThreeWays) {
  const TBoolCase cases[] = {
      {"tRUE", true, 1, 1},   {"True", true, 1, 1},   {"1", false, 1, 1},    {"T", false, 1, -1},
      {"t", false, 1, -1},    {"false", false, 0, 0}, {"F", false, 0, -1},   {"0", false, 0, 0},
      {"2", false, -1, 1},    {"-1", false, -1, 1},   {"yes", false, -1, -1}, {"", false, -1, -1},
      {" 1", false, -1, -1},  {"1.0", false, -1, -1},
  };
  for (const TBoolCase& c : cases) {
    const QString text = QString::fromUtf8(c.Text);
    EXPECT_EQ(SFBoolTrueOnly(text), c.TrueOnly) << c.Text;
    for (bool def : {false, true}) {
      EXPECT_EQ(SFBoolTextOrDigit(text, def), c.TextOrDigit < 0 ? def : c.TextOrDigit == 1) << c.Text;
      EXPECT_EQ(SFBoolClassLibrary(text, def), c.ClassLibrary < 0 ? def : c.ClassLibrary == 1) << c.Text;
    }
  }
}

TEST(CommandText, AcceptsOnlyTheConsoleHelpersEventNames) {
  EXPECT_TRUE(SFIsNotifyFlagName(QStringLiteral("SFWait0123456789ABCDEF0123456789ABCDEF")));
  for (const char* bad : {"", "SFWait", "SFWait0123456789abcdef0123456789abcdef", "SFWait0123456789ABCDEF0123456789ABCDE",
                          "SFWait0123456789ABCDEF0123456789ABCDEF0", "../SFWait0123456789ABCDEF0123456789ABCDEF",
                          "Global\\SteadfileShutdown06DB7FD7AFBE4330B926AFF63848F017", "sfwait0123456789ABCDEF0123456789ABCDEF"})
    EXPECT_FALSE(SFIsNotifyFlagName(QString::fromUtf8(bad))) << bad;
}

// Who watches a command: a script's marks make it unattended; the file-manager menus'
// "/Silent" only hides the main window from the person who chose the menu item. A start
// straight from a script waits for its own command's end, unless a helper already waits
// or it names nothing to run; a start somebody watches hands over and ends.
TEST(CommandText, TellsACommandNobodyWatches) {
  const struct {
    const char* Text;
    bool Unattended;
    bool StartWaits;
  } cases[] = {
      {"Cmd=DoCopy,Source=/a,Target=/b", false, false},
      {"Cmd=DoCopy,Silent=True", true, true},
      {"Cmd=DoCopy,Silent=0", false, false},
      {"/SILENT,Cmd=ExecuteXml,Path=/t.xml", true, true},
      {"/Silent", true, false},
      {"Cmd=DoCopy,FlagToNotifyAtEnd=SFWait0123456789ABCDEF0123456789ABCDEF", true, false},
      {"Cmd=MemCmd,MemFileName=M,MemFileSize=10,/Silent", false, false},
      {"Cmd=MemCmd,MemFileName=M,MemFileSize=10,/Silent,Silent=True", true, true},
      {"Cmd=MemCmd,MemFileName=M,MemFileSize=10,FlagToNotifyAtEnd=SFWait0123456789ABCDEF0123456789ABCDEF", true,
       false},
  };
  for (const auto& c : cases) {
    TStringList command;
    command.SetCommaText(QString::fromUtf8(c.Text));
    EXPECT_EQ(SFIsUnattendedCommand(command), c.Unattended) << c.Text;
    EXPECT_EQ(SFStartWaitsForItsOwnEnd(command), c.StartWaits) << c.Text;
  }
}

}  // namespace
