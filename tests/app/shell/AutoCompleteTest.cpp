// The history enumerator of the path edit and the completer over folders and history.
#include "ShellTestSupport.h"

#include "app/shell/complete/BrowseAutoComplete.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QStringListModel>

#include <gtest/gtest.h>

namespace {

TEST(BrowseAutoCompleteTest, ExtensionsAreStrippedFromTheLastPathPartOnly) {
  struct Case {
    const char* Entry;
    // In "/a.b/c.txt" the ending goes but the dot in the folder name stays, giving "/a.b/c". In
    // "/a.b/c" the only dot belongs to a folder, so nothing is cut.
    const char* Offered;
  } cases[] = {{"app.exe", "app"}, {"/a.b/c.txt", "/a.b/c"}, {"/a.b/c", "/a.b/c"}, {"make", "make"}};
  for (const Case& c : cases)
    EXPECT_EQ(TBrowseAutoComplete::StripExtension(QString::fromLatin1(c.Entry)), QLatin1String(c.Offered)) << c.Entry;
}

TEST(BrowseAutoCompleteTest, NextSkipResetAndClone) {
  TBrowseAutoComplete source;
  source.GetItems() << QStringLiteral("one.sh") << QStringLiteral("two") << QStringLiteral("three.exe");
  QStringList got;
  int fetched = -1;
  // Next appends to the list it is given, so three calls for one item each gather all three names.
  // For the same reason the list is cleared before later calls.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(source.Next(1, got, &fetched), TBrowseAutoComplete::rOk);
  EXPECT_EQ(got, (QStringList{"one", "two", "three"}));
  EXPECT_EQ(source.Next(1, got, &fetched), TBrowseAutoComplete::rFalse);
  EXPECT_EQ(fetched, 0);

  EXPECT_EQ(source.Reset(), TBrowseAutoComplete::rOk);
  got.clear();
  // Ten are asked for and three are left. All three are handed over, but the result is rFalse
  // because fewer came than were wanted.
  EXPECT_EQ(source.Next(10, got, &fetched), TBrowseAutoComplete::rFalse);
  EXPECT_EQ(fetched, 3);

  source.Reset();
  EXPECT_EQ(source.Skip(2), TBrowseAutoComplete::rOk);
  const auto clone = source.Clone();
  // Skip(2) left the position at index 2, and one more step reaches 3, the end of the list. That
  // already counts as rFalse, whereas Next returned rOk when it fetched the last item.
  EXPECT_EQ(source.Skip(1), TBrowseAutoComplete::rFalse);
  got.clear();
  clone->Next(1, got);
  // The clone starts at the first entry, although its source stood at the third when it was
  // cloned.
  EXPECT_EQ(got, QStringList{"one"});
  EXPECT_EQ(clone->Expand(QStringLiteral("x")), TBrowseAutoComplete::rOk);
}

TEST(BrowsePathCompleterTest, OffersTheTypedFolderThenTheHistory) {
  TShellTestHome home;
  TShellTestHome::MakeFolder(home.Home() + QStringLiteral("/docs"));
  // A lone low surrogate is not valid UTF-16, so a conversion on the way could damage it. The
  // candidate has to carry it unchanged.
  TShellTestHome::WriteFile(home.Home() + QStringLiteral("/data") + QChar(0xDC80) + QStringLiteral(".bin"));
  TShellTestHome::WriteFile(home.Home() + QStringLiteral("/other"));
  auto history = std::make_shared<TBrowseAutoComplete>();
  // No do-it.sh is made on disk, so that candidate can only come from the history.
  history->GetItems() << home.Home() + QStringLiteral("/do-it.sh") << QStringLiteral("make");
  TBrowsePathCompleter completer(history);
  const QStringList candidates = completer.CandidatesFor(home.Home() + QStringLiteral("/d"));
  // Real entries come first, a folder with a closing slash, and history entries follow without
  // their extension. The file "other" does not begin with "d" and is left out.
  EXPECT_EQ(candidates, (QStringList{home.Home() + QStringLiteral("/data") + QChar(0xDC80) + QStringLiteral(".bin"),
                                     home.Home() + QStringLiteral("/docs/"), home.Home() + QStringLiteral("/do-it")}));
  EXPECT_EQ(completer.CandidatesFor(QStringLiteral("ma")), QStringList{"make"});
  EXPECT_TRUE(completer.CandidatesFor(home.Home() + QStringLiteral("/missing/x")).isEmpty());

  // Attached to an edit, typing fills the popup.
  QLineEdit edit;
  edit.setCompleter(&completer);
  edit.show();
  // The prefix is set directly, without key events, and the completer then has to fill its own
  // model.
  completer.setCompletionPrefix(home.Home() + QStringLiteral("/o"));
  EXPECT_EQ(completer.completionCount(), 1);
  EXPECT_EQ(completer.currentCompletion(), home.Home() + QStringLiteral("/other"));
  edit.setCompleter(nullptr);
}

}  // namespace
