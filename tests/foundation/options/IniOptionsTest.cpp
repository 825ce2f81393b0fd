#include "foundation/options/IniTools.h"

#include "OptionsTestSupport.h"
#include "foundation/platform/FileIO.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QTemporaryDir>

#include <atomic>
#include <random>
#include <thread>

namespace {

QString Crlf(const QString& lines) {
  QString text = lines;
  return text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
}

std::shared_ptr<TINIOptions> StoreOf(const QString& text) {
  auto store = std::make_shared<TINIOptions>();
  store->SetText(text);
  return store;
}

}  // namespace

TEST(IniOptions, SetValueCreatesSectionThenMissingParents) {
  TINIOptions store;
  store.SetValue("A/B/C", 1);
  EXPECT_EQ(store.GetText(), Crlf("[A/B]\nC=1\n\n[A]\n\n"));
  EXPECT_TRUE(store.IsModified());
  EXPECT_EQ(store.GetValue("a/b/c"), QVariant(QStringLiteral("1")));
}

TEST(IniOptions, ValuesAreStoredAsText) {
  TINIOptions store;
  store.SetValue("S/Bool", true);
  store.SetValue("S/Off", false);
  store.SetValue("S/Int", -42);
  store.SetValue("S/Big", qint64(1) << 40);
  store.SetValue("S/Real", 1.5);
  store.SetWideString("S/Wide", QStringLiteral("Grüße"));
  EXPECT_EQ(store.GetText(),
            Crlf("[S]\nBool=True\nOff=False\nInt=-42\nBig=1099511627776\nReal=1.5\nWide=Grüße\n\n"));
}

TEST(IniOptions, PathWithoutDelimiterFailsEveryValueOperation) {
  TINIOptions store;
  store.SetText("[A]\nx=1\n");
  const QString expected =
      "There are only form SectionName/ValueName supported in .ini options. \"A\" is wrong";
  const std::vector<std::function<void()>> operations = {
      [&] { store.GetAsString("A"); },
      [&] { store.GetAsStringDef("A", "d"); },
      [&] { store.GetValueDef("A", 1); },
      [&] { store.SetValue("A", 1); },
      [&] { store.ValueExists("A"); },
      [&] { store.DeleteItem("A"); },
      [&] { store.GetAsWideStringDef("A", "d"); },
  };
  for (const auto& operation : operations) {
    try {
      operation();
      ADD_FAILURE() << "no assertion";
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(e.Message(), expected);
    }
  }
  EXPECT_THROW(store.GetAsString(""), EAssertionFailed);
  EXPECT_EQ(store.GetText(), Crlf("[A]\nx=1\n\n"));
}

TEST(IniOptions, MissingValuesRaiseOnlyFromStrictReaders) {
  auto store = StoreOf("[S]\nx=1\n");
  try {
    store->GetAsString("T/x");
    ADD_FAILURE();
  } catch (const EIniNotExists& e) {
    EXPECT_EQ(e.Message(), "Failed to locate section for path \"T/x\"");
  }
  try {
    store->GetValue("S/y");
    ADD_FAILURE();
  } catch (const EIniNotExists& e) {
    EXPECT_EQ(e.Message(), "Failed to locate value for path \"S/y\"");
  }
  EXPECT_THROW(store->GetAsWideString("S/y"), EIniError);
  EXPECT_EQ(store->GetAsStringDef("S/y", "dflt"), "dflt");
  EXPECT_EQ(store->GetAsWideStringDef("T/y", "dflt"), "dflt");
  // The default comes back unchanged, of whatever type; a stored value is text.
  EXPECT_EQ(store->GetValueDef("S/y", 7), QVariant(7));
  EXPECT_EQ(store->GetValueDef("S/x", 7), QVariant(QStringLiteral("1")));
  QString result = "stale";
  EXPECT_FALSE(store->TryGetAsString("S/y", result));
  EXPECT_TRUE(result.isEmpty());
  EXPECT_TRUE(store->TryGetAsString("S/x", result));
  EXPECT_EQ(result, "1");
}

TEST(IniOptions, EmptyTextRemovesTheEntry) {
  auto store = StoreOf("[S]\nx=1\ny=2\n");
  store->SetValue("S/x", QString());
  EXPECT_EQ(store->GetAsStringDef("S/x", "gone"), "gone");
  EXPECT_FALSE(store->ValueExists("S/x"));
  EXPECT_EQ(store->GetText(), Crlf("[S]\ny=2\n\n"));
}

TEST(IniOptions, ReadsTakeTheLastEntryWritesTheFirst) {
  auto store = StoreOf("[S]\nKey=1\nKey\n");
  // The bare entry after Key=1 hides it.
  EXPECT_EQ(store->GetAsString("S/key"), "");
  store->SetValue("s/KEY", 2);
  EXPECT_EQ(store->GetText(), Crlf("[S]\nKEY=2\nKey\n\n"));
  EXPECT_EQ(store->GetAsString("S/Key"), "");
}

struct ParseCase {
  const char* name;
  QString input;
  QString text;
};

class IniParse : public testing::TestWithParam<ParseCase> {};

TEST_P(IniParse, GivesTheStoredText) {
  TINIOptions store;
  store.SetText(GetParam().input);
  EXPECT_EQ(store.GetText(), Crlf(GetParam().text));
  EXPECT_FALSE(store.IsModified());
}

INSTANTIATE_TEST_SUITE_P(
    Grammar, IniParse,
    testing::Values(
        ParseCase{"SameSectionJoinsTheFirst", "[S]\nx=1\n[s]\ny=2\n", "[S]\nx=1\ny=2\n\n"},
        ParseCase{"DisabledSectionHidesItsLines", "[A]\na=1\n*[Old]\nb=2\nbare\n[New]\nc=3\n",
                  "[A]\na=1\n\n[New]\nc=3\n\n"},
        ParseCase{"BlanksAroundLineAndEqualsGo", "[S]\n   name  =  value   \n", "[S]\nname=value\n\n"},
        ParseCase{"TabsStayWhenNoBlankAtTheEnds", "[S]\nname\t=\tvalue\n", "[S]\nname\t=\tvalue\n\n"},
        ParseCase{"BlankTrimTakesControlCharactersToo", "[S]\n \tname=v\t \n", "[S]\nname=v\n\n"},
        ParseCase{"HeaderAddsParentsDeepestFirst", "[A/B/C]\nx=1\n", "[A/B/C]\nx=1\n\n[A/B]\n\n[A]\n\n"},
        ParseCase{"LeadingAndTrailingDelimitersMakeNoParent", "[/A/]\n", "[/A/]\n\n"},
        ParseCase{"LinesBeforeTheFirstHeaderAreIgnored", "x=1\n; top\n[S]\n", "[S]\n\n"},
        ParseCase{"CommentsAreEntries", "[S]\n;note\n;a=b\n", "[S]\n;note\n;a=b\n\n"},
        ParseCase{"RepeatedNameReplacesInPlace", "[S]\na=1\nb=2\nA=3\n", "[S]\nA=3\nb=2\n\n"},
        ParseCase{"EmptyValueRemovesAnEarlierEntry", "[S]\na=1\na=\n", "[S]\n\n"},
        ParseCase{"EveryLineBreakKind", "[S]\ra=1\r\nb=2\nc=3", "[S]\na=1\nb=2\nc=3\n\n"},
        ParseCase{"BlankHeaderIsTrimmed", "  [S]  \nx=1\n", "[S]\nx=1\n\n"},
        ParseCase{"TabBeforeHeaderMakesItText", "\t[S]\nx=1\n", ""},
        ParseCase{"ValueKeepsLaterEquals", "[S]\nurl=a=b=c\n", "[S]\nurl=a=b=c\n\n"},
        ParseCase{"EmptyHeaderIsASection", "[]\nx=1\n", "[]\nx=1\n\n"}, ParseCase{"EmptyText", "", ""}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(IniOptions, SectionNameKeepsItsFirstLetterCase) {
  auto store = StoreOf("[Behaviour]\nSpeed=5\n");
  store->SetValue("BEHAVIOUR/Retries", 3);
  store->SetText(store->GetText() + "[behaviour]\nMode=x\n[Other]\n");
  EXPECT_EQ(store->GetText(), Crlf("[Behaviour]\nSpeed=5\nRetries=3\nMode=x\n\n[Other]\n\n"));
}

TEST(IniOptions, ADeepSectionPathLoadsWithEveryParentFoundByName) {
  // 3000 levels: each parent is looked up once, by name, not by a walk over all.
  QString path = QStringLiteral("a");
  for (int i = 1; i < 3000; ++i) path += QStringLiteral("/a");
  auto store = StoreOf("[" + path + "]\nKey=deep\n");
  EXPECT_EQ(store->GetAsString(path.toUpper() + "/Key"), "deep");
  EXPECT_TRUE(store->SectionExists(QStringLiteral("A/a/A")));
  store->DeleteSection(path.left(2999));
  EXPECT_FALSE(store->SectionExists(path));
  EXPECT_TRUE(store->SectionExists(path.left(2997)));
  store->SetValue(path + "/Key", QStringLiteral("again"));
  EXPECT_EQ(store->GetAsString(path + "/Key"), "again");
}

// The store saves every parent of a deep section as a line of its own; loading that
// text again gives the same store, and the parents' names keep their letter case.
TEST(IniOptions, ASavedDeepSectionReloadsUnchanged) {
  QString path = QStringLiteral("Top");
  for (int i = 1; i < 400; ++i) path += (i % 2 ? QStringLiteral("/b") : QStringLiteral("/C"));
  auto store = StoreOf("[" + path + "]\nKey=deep\n");
  const QString saved = store->GetText();
  EXPECT_EQ(saved.count(QLatin1Char('[')), 400);
  auto again = StoreOf(saved);
  EXPECT_EQ(again->GetText(), saved);
  EXPECT_EQ(again->GetAsString(path.toLower() + "/key"), "deep");
  EXPECT_EQ(again->CreateSiblisingList(path.left(9))->ToQStringList(), QStringList{path.left(9)});
}

// A parent deleted on its own is made again by the next write below it, even though
// the sections below and above it are there.
TEST(IniOptions, AParentDeletedAloneComesBackWithTheNextWriteBelowIt) {
  auto store = StoreOf("[A/B/C]\nx=1\n");
  store->DeleteItem("A/B");
  ASSERT_FALSE(store->SectionExists("A/B"));
  store->SetValue("A/B/C/D/y", 2);
  EXPECT_TRUE(store->SectionExists("A/B"));
  EXPECT_EQ(store->GetText(), Crlf("[A/B/C]\nx=1\n\n[A]\n\n[A/B/C/D]\ny=2\n\n[A/B]\n\n"));
}

TEST(IniOptions, GetAsStringsListsEntriesThenDirectChildren) {
  auto store = StoreOf("[Hosts]\nOne=taken\nKey=v\n[Hosts/One]\n[Hosts/One/Sub]\n[Hosts/Two]\n[HostsX]\n");
  auto list = store->GetAsStrings("hosts");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->ToQStringList(), QStringList({"One=taken", "Key=v", "Two="}));
  EXPECT_EQ(store->GetAsUTF8Strings("Hosts")->ToQStringList(), list->ToQStringList());
  EXPECT_FALSE(store->GetAsStrings("Missing"));
}

TEST(IniOptions, DeleteSectionTakesSubsectionsDeleteItemOnlyOne) {
  const QString text = "[Hosts]\nx=1\n[Hosts/One]\n[Hosts/One/Sub]\n[Hosts/Two]\n[HostsX]\n";
  auto store = StoreOf(text);
  store->DeleteSection("HOSTS");
  EXPECT_EQ(store->GetText(), Crlf("[HostsX]\n\n"));
  EXPECT_TRUE(store->IsModified());

  store = StoreOf(text);
  store->DeleteItem("Hosts/One");
  EXPECT_FALSE(store->SectionExists("Hosts/One"));
  EXPECT_TRUE(store->SectionExists("Hosts/One/Sub"));
  EXPECT_TRUE(store->IsModified());

  // A value at the path goes first, and the section stays.
  store = StoreOf("[Hosts]\nOne=1\n[Hosts/One]\n");
  store->DeleteItem("Hosts/One");
  EXPECT_EQ(store->GetText(), Crlf("[Hosts]\n\n[Hosts/One]\n\n"));

  store = StoreOf("[S]\nbare\n");
  store->DeleteItem("S/bare");  // bare entries are not removed this way
  store->DeleteItem("S/none");
  store->DeleteSection("T");
  EXPECT_EQ(store->GetText(), Crlf("[S]\nbare\n\n"));
  EXPECT_FALSE(store->IsModified());
}

TEST(IniOptions, ModifiedMarkClearsOnlyOnSave) {
  QTemporaryDir dir;
  TINIOptions store;
  store.SetFileName(dir.path() + "/a.ini");
  store.SetValue("S/x", 1);
  store.Load();  // the file does not exist: the store empties, the mark stays
  EXPECT_TRUE(store.IsModified());
  EXPECT_FALSE(store.SectionExists("S"));
  store.SetText("[S]\n");
  store.Clear();
  EXPECT_TRUE(store.IsModified());
  store.Save();
  EXPECT_FALSE(store.IsModified());
  store.WriteBool("S", "b", true);
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  store.SaveToStream(buffer);
  EXPECT_FALSE(store.IsModified());
}

TEST(IniOptions, SavedFileHasMarkAndReloadsUnchanged) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/opts.ini";
  TINIOptions store;
  store.SetFileName(path);
  EXPECT_FALSE(store.FileExists());
  store.SetText("[Behaviour]\nSpeed=5\nNäme=Wert ✓\n[Other]\n");
  store.SetValue("Paths/Last", PathCodec::Decode(QByteArray("/media/bad\xFF\xFEname")));
  store.Save();
  EXPECT_TRUE(store.FileExists());
  const QByteArray bytes = ReadWholeFile(path);
  EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF[Behaviour]\r\nSpeed=5\r\n"));
  // Bytes that are not UTF-8 are written back as they were read.
  EXPECT_TRUE(bytes.contains("/media/bad\xFF\xFEname\r\n"));

  TINIOptions reloaded;
  reloaded.SetFileName(path);
  reloaded.Load();
  EXPECT_EQ(reloaded.GetText(), store.GetText());
  EXPECT_EQ(FilesIn(dir.path()), QStringList{"opts.ini"});
}

TEST(IniOptions, LoadDecodesByByteOrderMark) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/enc.ini";
  const QString text = QStringLiteral("[S]\r\nk=Grüße €\r\n\r\n");
  auto utf16 = [&](bool bigEndian) {
    QByteArray out(bigEndian ? "\xFE\xFF" : "\xFF\xFE", 2);
    for (QChar c : text) {
      const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
      out += bigEndian ? QByteArray{&hi, 1} + QByteArray{&lo, 1} : QByteArray{&lo, 1} + QByteArray{&hi, 1};
    }
    return out;
  };
  const std::vector<QByteArray> files = {text.toUtf8(), "\xEF\xBB\xBF" + text.toUtf8(), utf16(false),
                                         utf16(true)};
  for (const QByteArray& bytes : files) {
    WriteBytes(path, bytes);
    TINIOptions store;
    store.SetFileName(path);
    store.Load();
    EXPECT_EQ(store.GetAsString("S/k"), QStringLiteral("Grüße €"));
  }
}

TEST(IniOptions, UnreadableFileRaisesAndKeepsContents) {
  TINIOptions store;
  store.SetText("[S]\nx=1\n");
  // Reading this regular file fails with EIO, even for root.
  store.SetFileName("/proc/self/mem");
  try {
    store.Load();
    ADD_FAILURE();
  } catch (const EStreamError& e) {
    EXPECT_TRUE(e.Message().contains("/proc/self/mem"));
  }
  EXPECT_EQ(store.GetAsString("S/x"), "1");
}

TEST(IniOptions, FailedSaveLeavesTheOldFile) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/opts.ini";
  TINIOptions store;
  store.SetFileName(path);
  store.SetValue("S/x", 1);
  store.Save();
  const QByteArray old = ReadWholeFile(path);

  store.SetValue("S/long", QString(4096, QLatin1Char('z')));
  {
    TFileSizeLimit full(64);  // the disk fills up part-way through the write
    EXPECT_THROW(store.Save(), EWriteError);
  }
  EXPECT_TRUE(store.IsModified());
  EXPECT_EQ(ReadWholeFile(path), old);
  EXPECT_EQ(FilesIn(dir.path()), QStringList{"opts.ini"});

  store.SetFileName(dir.path() + "/missing/opts.ini");
  try {
    store.Save();
    ADD_FAILURE();
  } catch (const EFCreateError& e) {
    EXPECT_TRUE(e.Message().contains(dir.path() + "/missing/opts.ini"));
  }
}

TEST(IniOptions, StreamsCarryUtf8WithoutMark) {
  auto store = StoreOf("[S]\nk=Grüße\n");
  QBuffer buffer;
  buffer.open(QIODevice::ReadWrite);
  buffer.write("prefix");
  store->SaveToStream(buffer);
  EXPECT_EQ(buffer.data(), "prefix" + Crlf("[S]\nk=Grüße\n\n").toUtf8());

  buffer.seek(6);
  TINIOptions copy;
  copy.LoadFromStream(buffer);
  EXPECT_EQ(copy.GetText(), store->GetText());

  // A mark in a stream is not recognised: the header line is not a header then.
  QBuffer marked;
  marked.setData("\xEF\xBB\xBF[S]\r\nk=1\r\n");
  marked.open(QIODevice::ReadOnly);
  copy.LoadFromStream(marked);
  EXPECT_EQ(copy.GetText(), "");

  QBuffer readOnly;
  readOnly.open(QIODevice::ReadOnly);
  try {
    store->SaveToStream(readOnly);
    ADD_FAILURE();
  } catch (const ECheckError& e) {
    EXPECT_EQ(e.Message(), "Wrong number of bytes copied");
  }
}

TEST(IniOptions, TypedReadersAndWriters) {
  TINIOptions store;
  store.WriteBool("S", "On", true);
  store.WriteInteger("S", "N", -17);
  EXPECT_EQ(store.GetAsString("S/On"), "True");
  EXPECT_EQ(store.ReadInteger("S", "N", 0), -17);
  EXPECT_EQ(store.ReadInteger("S", "Missing", 99), 99);

  const std::vector<std::pair<QString, int>> bools = {{"True", 1}, {"t", 1}, {"1", 1},   {"FALSE", 0},
                                                      {"f", 0},    {"0", 0}, {"yes", -1}};
  for (const auto& [text, expected] : bools) {
    store.SetValue("B/v", text);
    EXPECT_EQ(store.ReadBool("B", "v", true), expected != 0) << text.toStdString();
    EXPECT_EQ(store.ReadBool("B", "v", false), expected == 1) << text.toStdString();
  }
  EXPECT_TRUE(store.ReadBool("B", "none", true));

  const std::vector<std::pair<QString, int>> numbers = {{"12", 12}, {" -5", -5}, {"$1F", 31}, {"0x10", 16}};
  for (const auto& [text, expected] : numbers) {
    store.SetValue("I/v", text);
    EXPECT_EQ(store.ReadInteger("I", "v", 0), expected) << text.toStdString();
  }
  for (const char* bad : {"12a", "x", "2147483648", "-"}) {
    store.SetValue("I/v", bad);
    try {
      store.ReadInteger("I", "v", 0);
      ADD_FAILURE() << bad;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), QStringLiteral("'%1' is not a valid integer value").arg(bad));
    }
  }
}

TEST(IniOptions, SiblingListRunsFromLastSectionToFirst) {
  auto store = StoreOf("[Job]\n[Job.2]\n[Job.x]\n[Other]\n[Job.-3]\n[job.10]\n[Job.2.1]\n[Jobs]\n");
  EXPECT_EQ(store->CreateSiblisingList("Job")->ToQStringList(),
            QStringList({"job.10", "Job.-3", "Job.2", "Job"}));
  EXPECT_EQ(store->CreateSiblisingList("None")->Count(), 0);
}

TEST(IniOptions, PathJoining) {
  TINIOptions store;
  EXPECT_EQ(store.Delimiter(), QLatin1Char('/'));
  const std::vector<std::pair<QStringList, QString>> cases = {
      {{"A", "B"}, "A/B"},  {{"A/", "B"}, "A/B"}, {{"", "B"}, "B"}, {{"A", "", "B"}, "A/B"}, {{}, ""},
      {{"A", "B/"}, "A/B/"}};
  for (const auto& [parts, expected] : cases) EXPECT_EQ(store.BuildPath(parts), expected);
  EXPECT_EQ(store.IncludeTrailingDelimiter(""), "");
  EXPECT_EQ(store.IncludeTrailingDelimiter("A/"), "A/");
  EXPECT_EQ(store.IncludeTrailingDelimiter("A"), "A/");
}

TEST(IniOptions, LineBreaksAreRefused) {
  TINIOptions store;
  for (const char* value : {"x\r\n[Evil]\r\nkey=1", "a\nb", "a\rb"}) {
    EXPECT_THROW(store.SetValue("S/k", QString::fromUtf8(value)), EIniError);
  }
  EXPECT_THROW(store.SetValue("S\n[Evil]/k", 1), EIniError);
  EXPECT_EQ(store.GetText(), "");
  EXPECT_FALSE(store.IsModified());
}

TEST(IniOptions, WriteLockGroupsOperationsAndIsReentrant) {
  auto store = std::make_shared<TINIOptions>();
  store->BeginWrite();
  store->SetValue("S/a", 1);
  EXPECT_EQ(store->GetAsString("S/a"), "1");
  std::atomic<bool> done{false};
  std::thread other([&] {
    store->SetValue("S/a", 2);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(done.load());  // held off until EndWrite
  EXPECT_EQ(store->GetAsString("S/a"), "1");
  store->EndWrite();
  other.join();
  EXPECT_EQ(store->GetAsString("S/a"), "2");
}

TEST(IniOptions, ConcurrentWritersAndReaders) {
  TINIOptions store;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        store.SetValue(QStringLiteral("T%1/v%2").arg(t).arg(i), i);
        store.GetAsStringDef(QStringLiteral("T%1/v%2").arg((t + 1) % 4).arg(i), "");
        store.GetText();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(store.GetAsStrings(QStringLiteral("T%1").arg(t))->Count(), 200);
}

// Random input is either parsed or (never) refused; its text is a fixed point.
TEST(IniOptions, RandomInputParsesToAStableText) {
  std::mt19937 random(20240613);
  const QByteArray alphabet("[]*=/ \t\r\n;ab\xC3\xA4\xFF");
  for (int round = 0; round < 3000; ++round) {
    QByteArray bytes(int(random() % 200), '\0');
    const bool structured = round % 2 == 0;
    for (char& b : bytes) b = structured ? alphabet[int(random() % alphabet.size())] : char(random() & 0xFF);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    TINIOptions store;
    store.LoadFromStream(buffer);
    const QString text = store.GetText();
    store.SetText(text);
    ASSERT_EQ(store.GetText(), text) << bytes.toHex().toStdString();
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    store.SaveToStream(out);
    out.close();
    out.open(QIODevice::ReadOnly);
    TINIOptions again;
    again.LoadFromStream(out);
    ASSERT_EQ(again.GetText(), text) << bytes.toHex().toStdString();
  }
}
