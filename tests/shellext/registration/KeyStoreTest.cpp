// The key store: values by key path without regard to case, subtrees, the file round
// trip, refusal of line breaks, and the file going with the last key.
#include "shellext/registration/KeyStore.h"
#include "tests/shellext/ShellTestSupport.h"

#include "foundation/rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

// Each case builds its own TKeyStore, and those that touch the disk first call Load on a path in a
// fresh temporary folder. Load on a path with no file gives an empty store, and Save later writes
// to that same path without being told it again. The round-trip case reads through a second store,
// so its expectations can be met only by what reached the file. The remaining cases delete keys,
// offer text the file format cannot carry, and load a file that does not parse.
TEST(KeyStore, KeepsValuesThroughItsFileAndFindsKeysInAnyCase) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("keys"));
  TKeyStore keys;
  keys.Load(file);
  EXPECT_TRUE(keys.IsEmpty());
  keys.WriteValue(QStringLiteral("*\\shellex\\ContextMenuHandlers\\Orvane Steadfile x64"), {},
                  QStringLiteral("{A}"));
  keys.WriteValue(QStringLiteral("CLSID\\{A}\\InprocServer32"), {}, QStringLiteral("/lib/x \xFF.so"));
  // The same key in another case: this must add a second value to the key above. Were it taken as
  // a new key, the listing of clsid below would not be the single {A}.
  keys.WriteValue(QStringLiteral("clsid\\{a}\\inprocserver32"), QStringLiteral("ThreadingModel"),
                  QStringLiteral("Apartment"));
  keys.Save();

  TKeyStore again;
  again.Load(file);
  EXPECT_EQ(again.ReadValue(QStringLiteral("*\\SHELLEX\\ContextMenuHandlers\\Orvane Steadfile x64"), {}),
            QStringLiteral("{A}"));
  EXPECT_EQ(again.ReadValue(QStringLiteral("CLSID\\{A}\\InprocServer32"), {}),
            QStringLiteral("/lib/x \xFF.so"));
  EXPECT_EQ(again.ReadValue(QStringLiteral("CLSID\\{A}\\InprocServer32"), QStringLiteral("threadingmodel")),
            QStringLiteral("Apartment"));
  EXPECT_EQ(again.SubKeys(QStringLiteral("clsid")), QStringList{QStringLiteral("{A}")});
  EXPECT_EQ(again.SubKeys(QStringLiteral("*\\shellex\\ContextMenuHandlers")),
            QStringList{QStringLiteral("Orvane Steadfile x64")});
  // The third argument comes back when the key is missing.
  EXPECT_EQ(again.ReadValue(QStringLiteral("CLSID\\{B}"), {}, QStringLiteral("none")),
            QStringLiteral("none"));
}

TEST(KeyStore, DeletesASubtreeAndRemovesTheFileWithTheLastKey) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("keys"));
  TKeyStore keys;
  keys.Load(file);
  keys.WriteValue(QStringLiteral("CLSID\\{A}"), {}, QStringLiteral("a"));
  keys.WriteValue(QStringLiteral("CLSID\\{A}\\InprocServer32"), {}, QStringLiteral("lib"));
  // {AB} begins with almost the same text as {A}, so a deletion that compared bare text instead of
  // whole path parts could take it along.
  keys.WriteValue(QStringLiteral("CLSID\\{AB}"), {}, QStringLiteral("ab"));
  keys.Save();
  EXPECT_TRUE(keys.DeleteKey(QStringLiteral("clsid\\{a}")));
  EXPECT_FALSE(keys.KeyExists(QStringLiteral("CLSID\\{A}\\InprocServer32")));
  EXPECT_TRUE(keys.KeyExists(QStringLiteral("CLSID\\{AB}"))) << "a sibling sharing the prefix stays";
  EXPECT_FALSE(keys.DeleteKey(QStringLiteral("CLSID\\{A}"))) << "a missing key is no error";
  // CLSID was never written by itself; it exists as the parent of {AB}, and deleting it takes that
  // last key.
  EXPECT_TRUE(keys.DeleteKey(QStringLiteral("CLSID")));
  keys.Save();
  EXPECT_FALSE(QFile::exists(file));
}

TEST(KeyStore, RefusesWhatWouldChangeTheFilesStructure) {
  TKeyStore keys;
  // Written as it stands, this value would end at x and the next line would read back as the
  // heading of a key B.
  EXPECT_THROW(keys.WriteValue(QStringLiteral("A"), {}, QStringLiteral("x\n[B]")), ECheckError);
  EXPECT_THROW(keys.WriteValue(QStringLiteral("A\nB"), {}, QStringLiteral("x")), ECheckError);
  // An equals sign in the name would move the split: n=m with the value x would read back as n
  // with the value m=x.
  EXPECT_THROW(keys.WriteValue(QStringLiteral("A"), QStringLiteral("n=m"), QStringLiteral("x")), ECheckError);
  EXPECT_THROW(keys.WriteValue(QStringLiteral("A]"), {}, QStringLiteral("x")), ECheckError);
  // The refusals come before anything is stored, so not even an empty key A is left.
  EXPECT_TRUE(keys.IsEmpty());
}

TEST(KeyStore, AMalformedFileIsAnErrorNotAnEmptyStore) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("keys"));
  SFWriteTestFile(file, "no section here\n");
  TKeyStore keys;
  // Taken for empty, the store could drop the file at its next Save, since saving without keys
  // removes it.
  EXPECT_THROW(keys.Load(file), ECheckError);
}

}  // namespace
