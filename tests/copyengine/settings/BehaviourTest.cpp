/*
 * Checks the typed accessors over the "Behaviour" section, from stored text to returned value and
 * back. One table drives the same checks for every listed value: the default, a set and save round
 * trip, and text that does not convert. A second table covers numbers outside the allowed range,
 * which are clamped when read while the stored text stays as it was. The accessors are static and
 * work on the current global settings instance, so each test relies on the fixture to replace that
 * instance and to point the config folder at a temporary one.
 */
#include "SettingsFixture.h"

#include "copyengine/settings/SFBehaviour.h"
#include "foundation/rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// One behaviour value: its key, its default, a value other than the default, and its accessors.
struct ValueCase {
  const char* Key;
  int Default;
  int Other;
  std::function<int()> Get;
  std::function<void(int)> Set;
};

// GoogleTest finds this overload by the argument's type and prints the key in failure messages
// instead of a dump of the object's bytes.
void PrintTo(const ValueCase& c, std::ostream* os) {
  *os << c.Key;
}

ValueCase IntegerValue(const char* key, int defaultValue, int other, int (*get)(), void (*set)(int)) {
  return {key, defaultValue, other, get, set};
}

// Booleans travel as 0 and 1 so that one table and one set of tests serve both kinds. With a
// default of true, Default is 1 and Other is 0.
ValueCase BooleanValue(const char* key, bool defaultValue, bool (*get)(), void (*set)(bool)) {
  return {key, defaultValue, !defaultValue, [get] { return int(get()); }, [set](int v) { set(v != 0); }};
}

// In the order of the settings table: 2, True, False, 3, True, True, 4, True, 1024.
const ValueCase kValues[] = {
    IntegerValue("BadSectorReadAttempt", 2, 5, TSFBehaviour::GetAttemptCount, TSFBehaviour::SetAttemptCount),
    BooleanValue("DisableAutoRun", true, TSFBehaviour::GetDisableAutoRun, TSFBehaviour::SetDisableAutoRun),
    BooleanValue("DoNotSkipUnaccesibleFiles", false, TSFBehaviour::GetDoNotSkipUnaccesibleFiles,
                 TSFBehaviour::SetDoNotSkipUnaccesibleFiles),
    IntegerValue("NetworkFailureWaitSeconds", 3, 30, TSFBehaviour::GetNetworkFailureWaitSeconds,
                 TSFBehaviour::SetNetworkFailureWaitSeconds),
    BooleanValue("UsePrefetch", true, TSFBehaviour::GetUsePrefetch, TSFBehaviour::SetUsePrefetch),
    BooleanValue("WipeAfterEndOfFile", true, TSFBehaviour::GetWipeAfterEndOfFile,
                 TSFBehaviour::SetWipeAfterEndOfFile),
    IntegerValue("WipeCount", 4, 7, TSFBehaviour::GetWipeCount, TSFBehaviour::SetWipeCount),
    BooleanValue("WipeFileNames", true, TSFBehaviour::GetWipeFileNames, TSFBehaviour::SetWipeFileNames),
    IntegerValue("BlockToReadKB", 1024, 64, TSFBehaviour::GetBlockToReadKB, TSFBehaviour::SetBlockToReadKB),
};

// WithParamInterface is used instead of TestWithParam because the fixture already derives from
// ::testing::Test, and a second copy of that base would be ambiguous.
class BehaviourValueTest : public SettingsFixture, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(BehaviourValueTest, MissingFileGivesTheDefault) {
  // No file exists yet, so this loads nothing and the getter has to work on an unloaded store.
  LoadSettings();
  EXPECT_EQ(GetParam().Get(), GetParam().Default);
}

// Here a file is loaded, but its section lacks the key, which must give the same result as having
// no file.
TEST_P(BehaviourValueTest, EmptySectionGivesTheDefault) {
  WriteSettingsFile("[Behaviour]\r\n");
  LoadSettings();
  EXPECT_EQ(GetParam().Get(), GetParam().Default);
}

TEST_P(BehaviourValueTest, SetterIsSeenAtOnceAndReachesTheFileOnlyOnSave) {
  const ValueCase& c = GetParam();
  c.Set(c.Other);
  EXPECT_EQ(c.Get(), c.Other);
  // The setter changes only the store in memory; the file first appears with the save below.
  EXPECT_FALSE(SteadfileSettings()->GetUserSettingsAsIniOptions()->FileExists());

  SaveSettings();
  const QByteArray file = ReadSettingsFile();
  EXPECT_TRUE(file.contains("[Behaviour]"));
  EXPECT_TRUE(file.contains(QByteArray(c.Key) + '=')) << file.constData();

  // A new instance is loaded from disk, so the value read next can only come from the file and not
  // from memory.
  Restart();
  EXPECT_EQ(c.Get(), c.Other);
}

// Loading accepts the text, since the store keeps it unconverted. The error is raised later, by
// the getter that needs a number or a boolean.
TEST_P(BehaviourValueTest, UnconvertibleTextRaises) {
  WriteSettingsFile("[Behaviour]\n" + QByteArray(GetParam().Key) + "=abc\n");
  LoadSettings();
  EXPECT_THROW(GetParam().Get(), EConvertError);
}

INSTANTIATE_TEST_SUITE_P(Table, BehaviourValueTest, ::testing::ValuesIn(kValues),
                         [](const auto& info) { return std::string(info.param.Key); });

using BehaviourTest = SettingsFixture;

// The text mixes a byte order mark, CRLF line ends, several spellings of false and a plain 0.
// Every value differs from its default, so a key that was not read would show up as a failure.
TEST_F(BehaviourTest, ReadsTheFileAsWritten) {
  WriteSettingsFile(
      "\xEF\xBB\xBF[Behaviour]\r\nBadSectorReadAttempt=7\r\nDisableAutoRun=False\r\n"
      "DoNotSkipUnaccesibleFiles=True\r\nNetworkFailureWaitSeconds=12\r\nUsePrefetch=0\r\n"
      "WipeAfterEndOfFile=false\r\nWipeCount=9\r\nWipeFileNames=FALSE\r\nBlockToReadKB=256\r\n");
  LoadSettings();
  EXPECT_EQ(TSFBehaviour::GetAttemptCount(), 7);
  EXPECT_FALSE(TSFBehaviour::GetDisableAutoRun());
  EXPECT_TRUE(TSFBehaviour::GetDoNotSkipUnaccesibleFiles());
  EXPECT_EQ(TSFBehaviour::GetNetworkFailureWaitSeconds(), 12);
  EXPECT_FALSE(TSFBehaviour::GetUsePrefetch());
  EXPECT_FALSE(TSFBehaviour::GetWipeAfterEndOfFile());
  EXPECT_EQ(TSFBehaviour::GetWipeCount(), 9);
  EXPECT_FALSE(TSFBehaviour::GetWipeFileNames());
  EXPECT_EQ(TSFBehaviour::GetBlockToReadKB(), 256);
}

// The accessors must not keep a value or an instance of their own: the unsaved 9 disappears with
// the old instance, and the default 4 comes back.
TEST_F(BehaviourTest, ReadsTheCurrentInstanceEachTime) {
  TSFBehaviour::SetWipeCount(9);
  SteadfileSettings()->ResetGlobalInstance();
  EXPECT_EQ(TSFBehaviour::GetWipeCount(), 4);
}

struct ClampCase {
  const char* Key;
  const char* Stored;
  int Expected;
  int (*Get)();
};

void PrintTo(const ClampCase& c, std::ostream* os) {
  *os << c.Key << "=" << c.Stored;
}

class BehaviourClampTest : public SettingsFixture, public ::testing::WithParamInterface<ClampCase> {};

// Clamping belongs to the getter alone. For a stored 8913 it returns 8912, while the store still
// holds "8913", is not marked as modified and leaves the file byte for byte the same.
TEST_P(BehaviourClampTest, OutOfRangeValueIsClampedAndTheFileKept) {
  const QByteArray text = "[Behaviour]\r\n" + QByteArray(GetParam().Key) + "=" + GetParam().Stored + "\r\n";
  WriteSettingsFile(text);
  LoadSettings();
  EXPECT_EQ(GetParam().Get(), GetParam().Expected);
  EXPECT_EQ(SteadfileSettings()->GetUserSettings()->GetAsString(QStringLiteral("Behaviour/") +
                                                                QLatin1String(GetParam().Key)),
            QLatin1String(GetParam().Stored));
  EXPECT_FALSE(SteadfileSettings()->GetUserSettings()->IsModified());
  EXPECT_EQ(ReadSettingsFile(), text);
}

// The cases pin a lower bound of 1 for all four keys and upper bounds of 8912, 100, 10000 and 100.
// 8912 itself passes unchanged, and 99999999999, too large for 32 bits, still clamps to 10000
// instead of wrapping or raising.
INSTANTIATE_TEST_SUITE_P(
    Table, BehaviourClampTest,
    ::testing::Values(ClampCase{"BlockToReadKB", "0", 1, TSFBehaviour::GetBlockToReadKB},
                      ClampCase{"BlockToReadKB", "-64", 1, TSFBehaviour::GetBlockToReadKB},
                      ClampCase{"BlockToReadKB", "8912", 8912, TSFBehaviour::GetBlockToReadKB},
                      ClampCase{"BlockToReadKB", "8913", 8912, TSFBehaviour::GetBlockToReadKB},
                      ClampCase{"BlockToReadKB", "4194304", 8912, TSFBehaviour::GetBlockToReadKB},
                      ClampCase{"BadSectorReadAttempt", "0", 1, TSFBehaviour::GetAttemptCount},
                      ClampCase{"BadSectorReadAttempt", "-1", 1, TSFBehaviour::GetAttemptCount},
                      ClampCase{"BadSectorReadAttempt", "2147483647", 100, TSFBehaviour::GetAttemptCount},
                      ClampCase{"NetworkFailureWaitSeconds", "-5", 1,
                                TSFBehaviour::GetNetworkFailureWaitSeconds},
                      ClampCase{"NetworkFailureWaitSeconds", "99999999999", 10000,
                                TSFBehaviour::GetNetworkFailureWaitSeconds},
                      ClampCase{"WipeCount", "0", 1, TSFBehaviour::GetWipeCount},
                      ClampCase{"WipeCount", "1000", 100, TSFBehaviour::GetWipeCount}));

}  // namespace
