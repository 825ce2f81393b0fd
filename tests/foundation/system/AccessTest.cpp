/*
 * Checks three access helpers: turning a path into a single file name, building access descriptors
 * from a textual list, and reading the host name. The escape tests fix the exact output and show
 * that it can be told apart for different paths. The TDACLBuilder tests follow its life cycle from
 * empty through built to freed, then the malformed lists and the path calls it refuses.
 */
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/system/AccessTools.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>

TEST(EncodePathAsFileName, EscapesExactly) {
  // An escape is a tilde plus two uppercase hex digits of the character code: ":" is 0x3A and
  // becomes "~3A", a tab becomes "~09". Letters outside ASCII stay as they are.
  struct Case {
    QString path;
    QString name;
  } cases[] = {
      {"C:\\Data\\x.txt", "C~3A~5CData~5Cx.txt"},
      {"/home/u/a~b.txt", "~2Fhome~2Fu~2Fa~7Eb.txt"},
      {"\"<>|", "~22~3C~3E~7C"},
      {"a*b?c", "a*b?c"},  // asterisk and question mark stay
      {QString("t\tn\nz") + QChar(0) + "!", "t~09n~0Az~00!"},
      {QString::fromUtf8("/Grüße/файл"), QString::fromUtf8("~2FGrüße~2Fфайл")},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodePathAsFileName(c.path), c.name) << c.path.toStdString();
}

TEST(EncodePathAsFileName, KeepsUndecodableBytesAndStaysUnambiguous) {
  // A name from damaged media: its raw byte survives the escape.
  const QString path = PathCodec::Decode(QByteArray("/d/a\xFF~.bin"));
  EXPECT_EQ(PathCodec::Encode(EncodePathAsFileName(path)), QByteArray("~2Fd~2Fa\xFF~7E.bin"));

  // Every tilde of a result starts an escape, so distinct paths give distinct names.
  EXPECT_NE(EncodePathAsFileName("a~2F"), EncodePathAsFileName("a/"));
  const QString name = EncodePathAsFileName("~/x~~y/");
  for (qsizetype i = name.indexOf('~'); i >= 0; i = name.indexOf('~', i + 1)) {
    // Two characters have to follow each tilde, so the last one can stand no later than third from
    // the end.
    ASSERT_LE(i + 2, name.size() - 1);
    EXPECT_TRUE(name[i + 1].isUpper() || name[i + 1].isDigit());
  }
}

TEST(TDACLBuilder, BuildsFreesAndRebuilds) {
  TDACLBuilder builder;
  EXPECT_EQ(builder.DACLPointer(), nullptr);
  EXPECT_TRUE(builder.DACLText().isEmpty());

  builder.BuildRegisteredUsersFileAccessDACL();
  ASSERT_NE(builder.DACLPointer(), nullptr);
  EXPECT_TRUE(builder.HasDescriptor());
  // Comparing the whole text pins the order of the deny (D) and allow (A) entries along with their
  // contents.
  EXPECT_EQ(builder.DACLText(),
            "D:(D;OICI;GA;;;S-1-5-7)(A;OICI;GA;;;S-1-2-0)(A;OICI;GA;;;S-1-3-0)(A;OICI;GA;;;S-1-5-18)"
            "(A;OICI;GA;;;S-1-5-4)(D;OICI;GA;;;S-1-5-12)");
  EXPECT_EQ(builder.DACLPointer()->Mode & 077, 0u);  // never open to others
  EXPECT_FALSE(builder.DACLPointer()->InheritHandle);

  builder.BuildRegisteredUsersFileAccessDACL();  // the first record is released, not leaked
  EXPECT_TRUE(builder.HasDescriptor());
  builder.FreeDACL();
  EXPECT_EQ(builder.DACLPointer(), nullptr);
}

TEST(TDACLBuilder, MalformedListFailsAndLeavesNoDescriptor) {
  // In turn: no list at all, an entry without an account, a missing closing bracket, an unknown
  // prefix and an entry without a type.
  for (const char* text :
       {"", "D:(A;;GA;;)", "D:(A;;GA;;;S-1-1-0", "X:(A;;GA;;;S-1-1-0)", "D:(;;GA;;;S-1-1-0)"}) {
    TDACLBuilder builder;
    try {
      builder.BuildNewDACL(text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const EAssertionFailed& e) {
      EXPECT_TRUE(e.Message().startsWith("Failed to build security access descriptor: ")) << text;
    }
    // A failed build still leaves a record behind, so a non-null pointer doesn't mean success;
    // HasDescriptor is the test to use.
    EXPECT_NE(builder.DACLPointer(), nullptr) << text;
    EXPECT_FALSE(builder.HasDescriptor()) << text;
  }
  TDACLBuilder builder;
  // Owner, group, a list flag, empty entry flags, hex rights and two-letter account names are all
  // accepted.
  EXPECT_NO_THROW(builder.BuildNewDACL("O:BAG:SYD:P(A;OICI;FA;;;BA)(A;;0x1200a9;;;WD)"));
}

TEST(TDACLBuilder, PathListsAreNotSupported) {
  TDACLBuilder builder;
  try {
    builder.LoadDACLForPath("/no/such/path");
    ADD_FAILURE();
  } catch (const ENotSupported& e) {
    EXPECT_TRUE(e.Message().startsWith("Can't get DACL for /no/such/path"));
  }
  EXPECT_TRUE(builder.DACLText().isEmpty());
  builder.BuildRegisteredUsersFileAccessDACL();
  // A descriptor has been built by now, so the refusal can't come from having nothing to apply.
  EXPECT_THROW(builder.ApplyToPath("/tmp"), ENotSupported);
}

TEST(GetLocalComputerName, IsTheHostName) {
  char host[HOST_NAME_MAX + 1] = {};
  // Holding back one byte keeps the final zero of the array, so the name ends properly even if it
  // fills the buffer.
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(GetLocalComputerName(0), QString::fromUtf8(host));
  EXPECT_FALSE(GetLocalComputerName(0).isEmpty());
}
