/*
 * Checks the per-folder rules that can limit copy speed and flush the cache after writes. Rules
 * are edited as detached objects, and only SetNewSpecialPathInfos puts a whole list into the
 * store, where each rule is a subsection of "SpecialPaths" with a name of its own. The first tests
 * follow rules through editing, replacing, saving and reading back, including failed writes and
 * odd file contents. The table at the end checks how the stored rules covering a source or a
 * target path combine into one effective result.
 */
#include "SettingsFixture.h"

#include "copyengine/settings/SFBehaviour.h"
#include "copyengine/settings/SFSpecialPaths.h"
#include "foundation/options/IniTools.h"
#include "foundation/rtl/Exceptions.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

struct Rule {
  const char* Path;
  bool Flush;
  bool Limit;
  int Speed;
};

// The result is a detached object holding all four values; the store does not know of it until it
// is passed to SetNewSpecialPathInfos.
IEditingSpecialPathInfoPtr MakeRule(const Rule& r) {
  auto info = TSFBehaviour::CreateEmptyEditingInfo();
  info->SetPath(QString::fromUtf8(r.Path));
  info->SetFlushCacheOnEachWrite(r.Flush);
  info->SetLimitMaximumSpeed(r.Limit);
  info->SetMaximumSpeedKBytes(r.Speed);
  return info;
}

// This replaces whatever rules were stored before instead of adding to them, and it changes only
// memory until a save.
void StoreRules(const std::vector<Rule>& rules) {
  TSpecialPathInfoList list;
  for (const Rule& r : rules) list.push_back(MakeRule(r));
  TSFBehaviour::SetNewSpecialPathInfos(list);
}

// The rule names under "SpecialPaths", in the store's order.
QStringList RuleNames() {
  // The store may return no list at all, which is treated as having no rules.
  QStringList names;
  const auto lines = SteadfileSettings()->GetUserSettings()->GetAsStrings(QStringLiteral("SpecialPaths"));
  if (lines)
    for (int i = 0; i < lines->Count(); ++i) names.append(lines->Names(i));
  return names;
}

using SpecialPathsTest = SettingsFixture;

TEST_F(SpecialPathsTest, NewRuleHoldsTheDefaultsAndLeavesNoTrace) {
  const auto info = TSFBehaviour::CreateEmptyEditingInfo();
  EXPECT_EQ(info->GetPath(), QString());
  EXPECT_FALSE(info->GetFlushCacheOnEachWrite());
  EXPECT_FALSE(info->GetLimitMaximumSpeed());
  // A speed is present even though the limit is off, so the two settings are independent of each
  // other.
  EXPECT_EQ(info->GetMaximumSpeedKBytes(), 16);

  info->SetPath(QStringLiteral("/media/disk"));
  info->SetLimitMaximumSpeed(true);
  EXPECT_FALSE(SteadfileSettings()->GetUserSettings()->SectionExists(QStringLiteral("SpecialPaths")));
  SaveSettings();
  // The searched text is also the start of the section name "SpecialPaths", so this rules out both
  // a stored rule and an empty parent section.
  EXPECT_FALSE(ReadSettingsFile().contains("SpecialPath"));
  EXPECT_TRUE(TSFBehaviour::ReadAllSpecialPathInfos().empty());
}

TEST_F(SpecialPathsTest, RulesRoundTripThroughTheFileUnderGuidNames) {
  StoreRules({{"/media/usb", true, true, 100}, {"/mnt/net", false, false, 2048}});
  SaveSettings();
  const QString text = QString::fromUtf8(ReadSettingsFile());
  // Each rule has its own section, named with 32 upper-case hexadecimal digits. The optional "\r"
  // is needed because "$" matches just before the "\n" and the file may use CRLF.
  const QRegularExpression section(QStringLiteral("^\\[SpecialPaths/SpecialPath[0-9A-F]{32}\\]\r?$"),
                                   QRegularExpression::MultilineOption);
  EXPECT_EQ(text.count(section), 2) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("FlushCacheOnEachWrite=True")));
  EXPECT_TRUE(text.contains(QStringLiteral("MaximumSpeedKBytes=2048")));

  Restart();
  const auto rules = TSFBehaviour::ReadAllSpecialPathInfos();
  // Asserted, not merely expected, because the lines below index into the list. The rules must
  // also come back in the order in which they were stored.
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0]->GetPath(), QStringLiteral("/media/usb"));
  EXPECT_TRUE(rules[0]->GetFlushCacheOnEachWrite());
  EXPECT_TRUE(rules[0]->GetLimitMaximumSpeed());
  EXPECT_EQ(rules[0]->GetMaximumSpeedKBytes(), 100);
  EXPECT_EQ(rules[1]->GetPath(), QStringLiteral("/mnt/net"));
  EXPECT_FALSE(rules[1]->GetFlushCacheOnEachWrite());
  EXPECT_FALSE(rules[1]->GetLimitMaximumSpeed());
  EXPECT_EQ(rules[1]->GetMaximumSpeedKBytes(), 2048);
}

// Names identify rules across a replacement. From a, b, c the new list is c, a, d: c and a keep
// their old names in the new order, b is dropped, and d gets a fresh name.
TEST_F(SpecialPathsTest, ReplacingKeepsNamesOfKeptRulesAndDropsTheRest) {
  StoreRules({{"/a", false, true, 10}, {"/b", false, true, 20}, {"/c", false, true, 30}});
  const QStringList before = RuleNames();
  ASSERT_EQ(before.size(), 3);

  auto rules = TSFBehaviour::ReadAllSpecialPathInfos();
  // The edit reaches the store only with the replacement below; a second read builds separate
  // objects and still sees 30.
  rules[2]->SetMaximumSpeedKBytes(33);
  // Setters change the object only.
  EXPECT_EQ(TSFBehaviour::ReadAllSpecialPathInfos()[2]->GetMaximumSpeedKBytes(), 30);
  TSFBehaviour::SetNewSpecialPathInfos({rules[2], rules[0], MakeRule({"/d", false, false, 40})});

  const QStringList after = RuleNames();
  ASSERT_EQ(after.size(), 3);
  EXPECT_EQ(after[0], before[2]);
  EXPECT_EQ(after[1], before[0]);
  // The new rule must not take over the name of the dropped one either.
  EXPECT_FALSE(before.contains(after[2]));
  const auto stored = TSFBehaviour::ReadAllSpecialPathInfos();
  EXPECT_EQ(stored[0]->GetMaximumSpeedKBytes(), 33);
  EXPECT_EQ(stored[1]->GetPath(), QStringLiteral("/a"));
  EXPECT_EQ(stored[2]->GetPath(), QStringLiteral("/d"));
}

// Clearing the rules differs from never having had any: the parent section stays, with no entries,
// where an untouched store has no such section.
TEST_F(SpecialPathsTest, EmptyListLeavesAnEmptySection) {
  StoreRules({{"/a", false, true, 10}, {"/b", false, true, 20}});
  TSFBehaviour::SetNewSpecialPathInfos({});
  const auto store = SteadfileSettings()->GetUserSettings();
  EXPECT_TRUE(store->SectionExists(QStringLiteral("SpecialPaths")));
  EXPECT_EQ(store->GetAsStrings(QStringLiteral("SpecialPaths"))->Count(), 0);
  EXPECT_TRUE(TSFBehaviour::ReadAllSpecialPathInfos().empty());
}

TEST_F(SpecialPathsTest, FailedSaveStillEndsTheWriteBracket) {
  StoreRules({{"/a", false, true, 10}});
  auto bad = MakeRule({"/b", false, true, 10});
  // The object accepts a line break in its path; the error comes only when the rule is written to
  // the store.
  bad->SetPath(QStringLiteral("/b\nc"));
  EXPECT_THROW(TSFBehaviour::SetNewSpecialPathInfos({bad}), EIniError);
  // A null entry is refused with a different exception, and this path has to release the lock as
  // well.
  EXPECT_THROW(TSFBehaviour::SetNewSpecialPathInfos({nullptr}), ECheckError);
  // Another thread can still write: the store's lock was released.
  std::thread writer([] { TSFBehaviour::SetWipeCount(5); });
  // A second thread is needed because a lock that its owner may take again would let this thread
  // write even if it were still held. With a lock left behind, the join would never return.
  writer.join();
  EXPECT_EQ(TSFBehaviour::GetWipeCount(), 5);
}

// The names here are not the generated kind, and some keys are absent, yet all four sections are
// read as rules in file order. A missing speed gives 16, 0 and -50 both give 1, and 5000000 gives
// 2097151.
TEST_F(SpecialPathsTest, ReadsRulesAsStoredInTheFile) {
  WriteSettingsFile(
      "[SpecialPaths]\r\n"
      "[SpecialPaths/SpecialPathA]\r\nPath=/x\r\nLimitMaximumSpeed=True\r\n"
      "[SpecialPaths/SpecialPathB]\r\nPath=/y\r\nMaximumSpeedKBytes=0\r\n"
      "[SpecialPaths/SpecialPathC]\r\nMaximumSpeedKBytes=-50\r\n"
      "[SpecialPaths/SpecialPathD]\r\nMaximumSpeedKBytes=5000000\r\n");
  // Kept for comparison at the end, to show that reading and clamping write nothing back.
  const QByteArray before = ReadSettingsFile();
  LoadSettings();
  const auto rules = TSFBehaviour::ReadAllSpecialPathInfos();
  ASSERT_EQ(rules.size(), 4u);
  EXPECT_EQ(rules[0]->GetMaximumSpeedKBytes(), 16);  // absent
  EXPECT_TRUE(rules[0]->GetLimitMaximumSpeed());
  EXPECT_FALSE(rules[0]->GetFlushCacheOnEachWrite());
  // Out-of-range speeds are clamped on read; the file keeps what the user wrote.
  EXPECT_EQ(rules[1]->GetMaximumSpeedKBytes(), 1);
  EXPECT_EQ(rules[2]->GetMaximumSpeedKBytes(), 1);
  EXPECT_EQ(rules[2]->GetPath(), QString());
  EXPECT_EQ(rules[3]->GetMaximumSpeedKBytes(), 2097151);
  EXPECT_FALSE(SteadfileSettings()->GetUserSettings()->IsModified());
  EXPECT_EQ(ReadSettingsFile(), before);
}

// One unreadable rule makes the whole listing fail, and the lookup for a copy fails too instead of
// skipping it. The rule has no path, and an empty path covers every file.
TEST_F(SpecialPathsTest, UnconvertibleSpeedRaises) {
  WriteSettingsFile("[SpecialPaths/SpecialPathA]\r\nMaximumSpeedKBytes=fast\r\n");
  LoadSettings();
  EXPECT_THROW(TSFBehaviour::ReadAllSpecialPathInfos(), EConvertError);
  EXPECT_THROW(TSFBehaviour::GetEffectiveSpecialPathInfo(QStringLiteral("/a"), QStringLiteral("/b")),
               EConvertError);
}

// Rules, Source and Target are the input; Flush, Limit and Speed are the combined result expected
// for that pair of paths.
struct EffectiveCase {
  const char* Name;
  std::vector<Rule> Rules;
  const char* Source;
  const char* Target;
  bool Flush;
  bool Limit;
  int Speed;
};

void PrintTo(const EffectiveCase& c, std::ostream* os) {
  *os << c.Name;
}

class EffectiveSpecialPathTest : public SettingsFixture,
                                 public ::testing::WithParamInterface<EffectiveCase> {};

TEST_P(EffectiveSpecialPathTest, CombinesTheCoveringRules) {
  const EffectiveCase& c = GetParam();
  // Nothing is saved or loaded here, so the lookup works on the rules as they stand in memory.
  StoreRules(c.Rules);
  const auto info =
      TSFBehaviour::GetEffectiveSpecialPathInfo(QString::fromUtf8(c.Source), QString::fromUtf8(c.Target));
  EXPECT_EQ(info->GetFlushCacheOnEachWrite(), c.Flush);
  EXPECT_EQ(info->GetLimitMaximumSpeed(), c.Limit);
  EXPECT_EQ(info->GetMaximumSpeedKBytes(), c.Speed);
}

// The speed expected wherever no limit applies. It is the largest 32-bit signed integer, so any
// real limit is smaller.
constexpr int kNone = 2147483647;

// Limits count from rules covering either path, and the smallest wins: 100 and 50 give 50.
// Flushing counts only from a rule that covers the target and also limits speed, so a flushing
// rule on the source gives just its limit. A path covers itself and what lies below it, compared
// by whole names and letter case: "/data" covers "/data/sub/x.txt" but not "/database/x.txt". A
// stored speed of 0 is clamped to 1 and still limits.
INSTANTIATE_TEST_SUITE_P(
    Table, EffectiveSpecialPathTest,
    ::testing::Values(
        EffectiveCase{"NoRule", {}, "/src/a", "/dst/b", false, false, kNone},
        EffectiveCase{"SmallestLimitWins",
                      {{"/src", false, true, 100}, {"/dst", false, true, 50}},
                      "/src/a.txt",
                      "/dst/a.txt",
                      false,
                      true,
                      50},
        EffectiveCase{"SourceLimitBelowTarget",
                      {{"/src", false, true, 30}, {"/dst", true, true, 50}},
                      "/src/a.txt",
                      "/dst/a.txt",
                      true,
                      true,
                      30},
        EffectiveCase{"FlushWithoutLimitCountsForNothing",
                      {{"/dst", true, false, 10}},
                      "/src/a.txt",
                      "/dst/a.txt",
                      false,
                      false,
                      kNone},
        EffectiveCase{"SourceMatchNeverFlushes",
                      {{"/src", true, true, 70}},
                      "/src/a.txt",
                      "/dst/a.txt",
                      false,
                      true,
                      70},
        EffectiveCase{"RuleFolderItself", {{"/dst", true, true, 70}}, "/src", "/dst", true, true, 70},
        EffectiveCase{
            "RulePathWithTrailingSlash", {{"/dst/", true, true, 70}}, "/src/x", "/dst/x", true, true, 70},
        EffectiveCase{
            "LetterCaseCounts", {{"/data", false, true, 10}}, "/Data/x.txt", "/DATA/y", false, false, kNone},
        EffectiveCase{"NameThatOnlyStartsAlike",
                      {{"/data", false, true, 10}},
                      "/database/x.txt",
                      "/data2/y",
                      false,
                      false,
                      kNone},
        EffectiveCase{"CoveredBelow", {{"/data", false, true, 10}}, "/data/sub/x.txt", "/t", false, true, 10},
        EffectiveCase{"BackslashIsANameCharacter",
                      {{"/data\\", false, true, 10}},
                      "/data/x",
                      "/t",
                      false,
                      false,
                      kNone},
        EffectiveCase{"EmptyRulePathCoversAll", {{"", true, true, 5}}, "/src/a", "/dst/b", true, true, 5},
        EffectiveCase{"EmptyRulePathCoversEmptyPaths", {{"", true, true, 5}}, "", "", true, true, 5},
        EffectiveCase{
            "ClampedSpeedStillLimits", {{"/src", false, true, 0}}, "/src/a", "/dst/b", false, true, 1}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
