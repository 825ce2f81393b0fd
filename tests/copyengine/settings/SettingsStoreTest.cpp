/*
 * Checks the settings store beneath the typed accessors, then the functions that turn stored
 * values into booleans and integers. The store tests follow one shared instance through its life:
 * it names its file without creating anything, is handed out again until it is reset, and reaches
 * disk only through an explicit save. After a reset the new instance is empty until it is loaded,
 * so a restart takes both steps. The conversion tests need no instance and call the functions
 * directly, with tables of text and expected results.
 */
#include "SettingsFixture.h"

#include "copyengine/settings/SFSettings.h"
#include "foundation/rtl/Exceptions.h"

#include <QFileInfo>
#include <QVariant>

#include <gtest/gtest.h>

#include <limits>

namespace {

using SettingsStoreTest = SettingsFixture;

TEST_F(SettingsStoreTest, NamesTheFileInTheConfigFolderAndCreatesNothing) {
  const auto settings = SteadfileSettings();
  EXPECT_EQ(settings->GetUserSettingsAsIniOptions()->GetFileName(), FileName());
  EXPECT_FALSE(settings->GetUserSettingsAsIniOptions()->FileExists());
  // Asking for the file name must not create even the upper folder on the way to it.
  EXPECT_FALSE(QFileInfo::exists(ConfigHome() + QStringLiteral("/Orvane")));
  EXPECT_EQ(settings->GetUserSettings()->GetValueDef(QStringLiteral("Behaviour/WipeCount"), 4).toInt(), 4);
}

TEST_F(SettingsStoreTest, EveryCallGivesTheSameInstanceUntilReset) {
  const auto first = SteadfileSettings();
  EXPECT_EQ(SteadfileSettings(), first);

  first->GetUserSettings()->SetValue(QStringLiteral("Behaviour/WipeCount"), 7);
  // The reset only makes later calls return a new instance. The shared pointer held in first keeps
  // the old one alive, with its unsaved 7, while the new one starts without that value.
  first->ResetGlobalInstance();
  const auto second = SteadfileSettings();
  EXPECT_NE(second, first);
  EXPECT_FALSE(second->GetUserSettings()->ValueExists(QStringLiteral("Behaviour/WipeCount")));
  // A holder of the old instance keeps a working store.
  EXPECT_EQ(first->GetUserSettings()->GetAsString(QStringLiteral("Behaviour/WipeCount")),
            QStringLiteral("7"));
}

// Writes through each interface are read back through the other, so neither may hold a copy of its
// own. The integers come back as text, 120 as "120".
TEST_F(SettingsStoreTest, BothViewsAreOneStore) {
  const auto settings = SteadfileSettings();
  settings->GetUserSettings()->SetValue(QStringLiteral("Panel/Width"), 120);
  EXPECT_EQ(settings->GetUserSettingsAsIniOptions()->GetAsString(QStringLiteral("Panel/Width")),
            QStringLiteral("120"));
  settings->GetUserSettingsAsIniOptions()->SetValue(QStringLiteral("Panel/Height"), 80);
  EXPECT_EQ(settings->GetUserSettings()->GetAsString(QStringLiteral("Panel/Height")), QStringLiteral("80"));
}

TEST_F(SettingsStoreTest, SavedValuesComeBackAfterRestart) {
  SteadfileSettings()->GetUserSettings()->SetValue(QStringLiteral("Language/Name"),
                                                   QStringLiteral("Deutsch"));
  SaveSettings();
  EXPECT_TRUE(ReadSettingsFile().contains("[Language]"));

  SteadfileSettings()->ResetGlobalInstance();
  // Shows that the new instance starts empty, so the value found after loading must have come from
  // the file.
  EXPECT_FALSE(SteadfileSettings()->GetUserSettings()->ValueExists(QStringLiteral("Language/Name")));
  LoadSettings();
  EXPECT_EQ(SteadfileSettings()->GetUserSettings()->GetAsString(QStringLiteral("Language/Name")),
            QStringLiteral("Deutsch"));
}

TEST_F(SettingsStoreTest, SavingWithoutTheFolderFails) {
  // Creating the folder is the caller's part; the store reports the failure.
  SteadfileSettings()->GetUserSettings()->SetValue(QStringLiteral("Language/Name"), QStringLiteral("x"));
  // Save is called directly because the fixture's SaveSettings would create the missing folder
  // first and hide the failure.
  EXPECT_THROW(SteadfileSettings()->GetUserSettings()->Save(), Exception);
}

struct BooleanCase {
  const char* Text;
  bool Expected;
};

// The conversion touches neither files nor the environment, so the settings fixture is not needed.
class SettingToBooleanTest : public ::testing::TestWithParam<BooleanCase> {};

TEST_P(SettingToBooleanTest, ReadsStoredText) {
  EXPECT_EQ(SettingToBoolean(QString::fromUtf8(GetParam().Text)), GetParam().Expected) << GetParam().Text;
}

// The words match in any letter case, and any number other than zero is true. 0.5 counts as true,
// so the number must not be cut to an integer before the test against zero.
INSTANTIATE_TEST_SUITE_P(Table, SettingToBooleanTest,
                         ::testing::Values(BooleanCase{"True", true}, BooleanCase{"true", true},
                                           BooleanCase{"FALSE", false}, BooleanCase{"False", false},
                                           BooleanCase{"1", true}, BooleanCase{"-1", true},
                                           BooleanCase{"0", false}, BooleanCase{"0.5", true}));

// A default handed in as a real boolean or integer has to survive the same conversion as stored
// text.
TEST(SettingConversionTest, TypedDefaultsPassThrough) {
  EXPECT_TRUE(SettingToBoolean(QVariant(true)));
  EXPECT_FALSE(SettingToBoolean(QVariant(false)));
  EXPECT_EQ(SettingToInteger(QVariant(42), 0, 100), 42);
}

// Empty text is an error, not false or zero, and a number with trailing characters such as "1x" is
// not read in part. "True" is checked apart because it is valid as a boolean and fails only as an
// integer.
TEST(SettingConversionTest, TextOfAnotherTypeRaises) {
  for (const char* text : {"", "yes", "T1", "1x"}) {
    EXPECT_THROW(SettingToBoolean(QString::fromUtf8(text)), EConvertError) << text;
    EXPECT_THROW(SettingToInteger(QString::fromUtf8(text), 0, 100), EConvertError) << text;
  }
  EXPECT_THROW(SettingToInteger(QStringLiteral("True"), 0, 100), EConvertError);
}

struct IntegerCase {
  const char* Text;
  int Expected;
};

class SettingToIntegerTest : public ::testing::TestWithParam<IntegerCase> {};

// Every case uses the range -10 to 1000, so results outside it show up as one of these two bounds.
TEST_P(SettingToIntegerTest, ReadsAndClamps) {
  EXPECT_EQ(SettingToInteger(QString::fromUtf8(GetParam().Text), -10, 1000), GetParam().Expected)
      << GetParam().Text;
}

// Halves round to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. Both "$" and "0x" mark
// hexadecimal: $1F is 16 + 15 = 31. A leading space and an explicit plus sign are accepted.
INSTANTIATE_TEST_SUITE_P(Table, SettingToIntegerTest,
                         ::testing::Values(IntegerCase{"12", 12}, IntegerCase{" 12", 12},
                                           IntegerCase{"+7", 7}, IntegerCase{"-3", -3},
                                           IntegerCase{"$1F", 31}, IntegerCase{"0x10", 16},
                                           IntegerCase{"2.5", 2}, IntegerCase{"3.5", 4},
                                           // out of range: clamped, also beyond 32 bits
                                           IntegerCase{"-11", -10}, IntegerCase{"1001", 1000},
                                           IntegerCase{"99999999999", 1000},
                                           IntegerCase{"-99999999999", -10}));

}  // namespace
