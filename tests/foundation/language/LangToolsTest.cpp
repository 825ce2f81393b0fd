/*
 * Exercises loading language files and applying them, both to single texts looked up by ID and to
 * the properties of components. The current locale belongs to a shared manager: a file becomes
 * current through LoadLocale, later lookups go through LocaleData, and LoadDefaultLocale returns
 * to the neutral English one. Component tests write small XML files, translate a sample object and
 * read its fields back. Design values are remembered in a neutral cache, which relative widths and
 * the return to English depend on. Because this state outlives a test, the fixture resets it
 * before and after each one.
 */
#include "foundation/language/LangTools.h"

#include "foundation/rtl/InputError.h"
#include "foundation/rtl/TextLookup.h"
#include "foundation/text/SteadfileCommon.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

// A component with the kinds of properties language files set.
class TSampleComponent : public QObject, public ILanguageTranslationAware {
  Q_OBJECT
  Q_PROPERTY(int Width MEMBER FWidth)
  Q_PROPERTY(QString Caption MEMBER FCaption)
  Q_PROPERTY(QStringList Items MEMBER FItems)
  Q_PROPERTY(bool Enabled MEMBER FEnabled)
  Q_PROPERTY(double Ratio MEMBER FRatio)
  Q_PROPERTY(TAlign Align MEMBER FAlign)
  Q_PROPERTY(QObject* Buddy MEMBER FBuddy)

 public:
  // Language files name these values as text, and the lookup ignores case: "alclient" selects
  // alClient.
  enum TAlign { alNone, alTop, alClient };
  Q_ENUM(TAlign)

  explicit TSampleComponent(const QString& name, QObject* parent = nullptr) : QObject(parent) {
    // Child elements in a language file are matched to owned components by this object name.
    setObjectName(name);
  }
  // Counting both calls lets the tests prove that they stay paired, even when a translation throws
  // halfway.
  void BeforeTranslation() override { ++Before; }
  void AfterTranslation() override { ++After; }

  // These initial values are the design state: relative widths start from 100, and the neutral
  // locale must bring back the width, caption and items given here.
  int FWidth = 100;
  QString FCaption = QStringLiteral("Design");
  QStringList FItems = {QStringLiteral("One"), QStringLiteral("Two")};
  bool FEnabled = false;
  double FRatio = 0.5;
  TAlign FAlign = alNone;
  QObject* FBuddy = nullptr;
  int Before = 0;
  int After = 0;
};

namespace {

QString DataFile() {
  // The test data directory comes from the SF_TEST_DATA environment variable, which must be set
  // for the tests that load this file.
  return QString::fromLocal8Bit(qgetenv("SF_TEST_DATA")) +
         QStringLiteral("/lang/Steadfile.Language.Deutsch.xml");
}

// Language files written for one test.
class LangFiles {
 public:
  // The file object closes when the method returns, so the content is on disk before the caller
  // loads the path. A name used again overwrites the earlier file, as the loops over damaged files
  // do.
  QString Write(const QString& name, const QByteArray& xml) {
    const QString path = FDir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(xml);
    return path;
  }
  // Supplies an empty Strings element as well, because a file lacking either Strings or Components
  // is refused.
  QString Components(const QString& name, const QByteArray& components) {
    return Write(name, "<LanguageData NativeName=\"Test\"><Strings/><Components>" + components +
                           "</Components></LanguageData>");
  }

 private:
  QTemporaryDir FDir;
};

class LangToolsTest : public ::testing::Test {
 protected:
  void SetUp() override { LocaleManager().LoadDefaultLocale(); }
  // Runs before the fixture's members are destroyed, so the neutral locale is current again by the
  // time the temporary directory goes. The Qt default locale is reset too, because the size test
  // switches it to German and its decimal comma would reach later tests.
  void TearDown() override {
    LocaleManager().LoadDefaultLocale();
    QLocale::setDefault(QLocale::c());
  }
  LangFiles Files;
};

// Asks for the current locale on each call, so the same ID can give another text after a switch.
// The ID is read as Latin-1, the English default as UTF-8.
QString Tr(const char* id, const char* english) {
  return LocaleData()->TranslateString(QString::fromLatin1(id), QString::fromUtf8(english));
}

}  // namespace

TEST_F(LangToolsTest, NeutralGivesDefaultWithoutTrailingBlanks) {
  EXPECT_EQ(Tr("LangTools_KBytes", "%s KB  "), "%s KB");
  // Tabs and line breaks count as trailing blanks too, and the byte variant trims in the same way;
  // leading blanks stay.
  EXPECT_EQ(LocaleData()->TranslateAnsiString(QStringLiteral("X_Y"), QByteArray("Grün\t\n")),
            QByteArray("Grün"));
  EXPECT_EQ(Tr("X_Y", "  lead kept"), "  lead kept");
  EXPECT_THROW(Tr("", "x"), EAssertionFailed);
}

TEST_F(LangToolsTest, FileTextsAndTheirEdgeCases) {
  LocaleManager().LoadLocale(DataFile());
  struct Case {
    const char* id;
    const char* expected;
  } cases[] = {
      {"LangTools_KBytes", "%s KiB"},
      {"langtools_kbytes", "%s KiB"},     // keys ignore case
      {"Sample_Greeting", "Hallo Welt"},  // trailing blanks go
      {"Sample_TwoLines", "erste Zeile\nzweite Zeile"},
      {"Sample_Cdata", "default"},   // CDATA is not a text
      {"Sample_Markup", "default"},  // nor is markup
      {"Sample_Empty", "default"},
      {"Sample_Twice", "zweiter Eintrag"},  // the later entry wins
      {"Sample_Missing", "default"},
  };
  for (const Case& c : cases) EXPECT_EQ(Tr(c.id, "default"), QString::fromUtf8(c.expected)) << c.id;
  // The byte variant gives the translated text as UTF-8, which the ß makes visible.
  EXPECT_EQ(LocaleData()->TranslateAnsiString(QStringLiteral("UMessageDialogFM_Close"), "Close"),
            QByteArray("Schließen"));
  // Every unit's texts come from the loaded language.
  EXPECT_EQ(TranslateText(QStringLiteral("Sample_Greeting"), QStringLiteral("Hello")), "Hallo Welt");
  LocaleManager().LoadDefaultLocale();
  EXPECT_EQ(TranslateText(QStringLiteral("Sample_Greeting"), QStringLiteral("Hello")), "Hello");
}

TEST_F(LangToolsTest, AnIdHoldingEqualsKeysOnItsFirstPart) {
  LocaleManager().LoadLocale(Files.Write(
      "eq.xml", "<LanguageData><Strings><T ID=\"A=B\">text</T></Strings><Components/></LanguageData>"));
  // The entry acts like a line "A=B=text" split at its first equals sign: A yields "B=text", while
  // the full ID "A=B" finds nothing and falls back to the default "d".
  EXPECT_EQ(Tr("A", "d"), "B=text");
  EXPECT_EQ(Tr("A=B", "d"), "d");
}

TEST_F(LangToolsTest, LoadLocaleOfMissingOrEmptyNameGivesNeutral) {
  // German is loaded before each attempt, so the English text afterwards shows that the missing or
  // empty name replaced it rather than left it in place. Neither case throws.
  LocaleManager().LoadLocale(DataFile());
  LocaleManager().LoadLocale(QStringLiteral("/nonexistent/Steadfile.Language.None.xml"));
  EXPECT_NE(std::dynamic_pointer_cast<TNeutralLocaleData>(LocaleData()), nullptr);
  EXPECT_EQ(Tr("Sample_Greeting", "Hello"), "Hello");
  LocaleManager().LoadLocale(DataFile());
  LocaleManager().LoadLocale(QString());
  EXPECT_EQ(Tr("Sample_Greeting", "Hello"), "Hello");
}

TEST_F(LangToolsTest, LoadLocaleRecordsTheFullNameOnce) {
  TUTF8RTHashedStringList& files = LocaleManager().PossibleLanguageFiles();
  const QString path =
      Files.Write("Steadfile.Language.X.xml", "<LanguageData><Strings/><Components/></LanguageData>");
  const QString saved = QDir::currentPath();
  QDir::setCurrent(QFileInfo(path).path());
  // The list is shared by the whole process and may already hold files from other tests, so only
  // the growth is compared.
  const int before = files.Count();
  LocaleManager().LoadLocale(QStringLiteral("./Steadfile.Language.X.xml"));
  // Restored before the first assertion, because a failing ASSERT leaves the test at once and
  // would keep the changed directory for the tests that follow.
  QDir::setCurrent(saved);
  ASSERT_EQ(files.Count(), before + 1);
  EXPECT_EQ(files[files.Count() - 1], QFileInfo(path).absoluteFilePath());
  // The earlier relative name was stored in its absolute form, so loading the same file by its
  // full path adds no second entry.
  LocaleManager().LoadLocale(path);
  EXPECT_EQ(files.Count(), before + 1);
  auto file = std::dynamic_pointer_cast<TFileLocaleData>(LocaleData());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Path(), path);
}

TEST_F(LangToolsTest, DamagedFilesFailAndLeaveNeutralCurrent) {
  struct Case {
    const char* xml;
    const char* message;
  } cases[] = {
      {"", "it holds no XML element (it is empty or not XML)"},
      {"garbage, not XML", "it holds no XML element (it is empty or not XML)"},
      {"<Other><Strings/><Components/></Other>", "Wrong XML Language File"},
      {"<LanguageData><Components/></LanguageData>", "No Strings element"},
      {"<LanguageData><Strings/></LanguageData>", "No Components element"},
      {"<LanguageData><Strings/><Components><C ID=\"T\"><a/><b/></C></Components></LanguageData>",
       "Only one node can be child"},
      {"<LanguageData><Strings>", "Cannot read XML file"},
  };
  for (const Case& c : cases) {
    // Starting from German shows that the failed load itself switches to neutral; otherwise the
    // check at the end of the loop would pass without any change.
    LocaleManager().LoadLocale(DataFile());
    const QString path = Files.Write("bad.xml", c.xml);
    try {
      LocaleManager().LoadLocale(path);
      // Reached only when the damaged file loads without an exception.
      ADD_FAILURE() << c.message;
    } catch (const EInputError& e) {
      // Which file, why, and that the program goes on in English.
      EXPECT_TRUE(e.Message().startsWith(QStringLiteral("The language file \"%1\" cannot be used: ").arg(path)))
          << e.Message().toStdString();
      EXPECT_TRUE(e.Message().contains(QString::fromLatin1(c.message))) << e.Message().toStdString();
      EXPECT_TRUE(e.Message().endsWith(QLatin1String("The texts stay in English."))) << e.Message().toStdString();
    }
    EXPECT_NE(std::dynamic_pointer_cast<TNeutralLocaleData>(LocaleData()), nullptr) << c.message;
  }
}

TEST_F(LangToolsTest, ADeeplyNestedFileIsRefusedWithoutExhaustingTheStack) {
  const int depth = 100000;
  // Each x holds at most one x and the component holds a single child, so the rule of one child
  // per component cannot be the reason for the refusal.
  QByteArray xml = "<LanguageData><Strings/><Components><Component ID=\"X\">";
  for (int i = 0; i < depth; ++i) xml += "<x>";
  for (int i = 0; i < depth; ++i) xml += "</x>";
  xml += "</Component></Components></LanguageData>";
  LocaleManager().LoadLocale(DataFile());
  try {
    LocaleManager().LoadLocale(Files.Write("deep.xml", xml));
    ADD_FAILURE() << "a 100,000-deep file loaded";
  } catch (const Exception& e) {
    EXPECT_TRUE(e.Message().contains(QLatin1String("nested too deeply"))) << e.Message().toStdString();
  }
  EXPECT_NE(std::dynamic_pointer_cast<TNeutralLocaleData>(LocaleData()), nullptr);

  // Nesting as deep as forms go still loads.
  QByteArray usual = "<LanguageData><Strings/><Components><Component ID=\"X\">";
  // Together with the deep file this brackets the limit: 40 levels must pass and 100,000 must not,
  // so a change of the limit has to stay between them.
  for (int i = 0; i < 40; ++i) usual += "<x>";
  for (int i = 0; i < 40; ++i) usual += "</x>";
  usual += "</Component></Components></LanguageData>";
  EXPECT_NO_THROW(LocaleManager().LoadLocale(Files.Write("usual.xml", usual)));
}

TEST_F(LangToolsTest, NamespacedAndIndentedFilesLoad) {
  // Elements must be recognised by local name whatever their prefix, and the line breaks and
  // blanks between them must not count as a component's extra child.
  LocaleManager().LoadLocale(Files.Write(
      "ns.xml",
      "<l:LanguageData xmlns:l=\"urn:x\">\n  <l:Strings>\n    <l:T ID=\"K\">v</l:T>\n  </l:Strings>\n"
      "  <l:Components>\n    <l:C ID=\"TSampleComponent\">\n      <l:x Caption=\"c\"/>\n    </l:C>\n"
      "  </l:Components>\n</l:LanguageData>"));
  EXPECT_EQ(Tr("K", "d"), "v");
  TSampleComponent c(QStringLiteral("x"));
  // Without a name argument the entry is found by class name, which is why the component entries
  // here carry the ID TSampleComponent rather than the object's name.
  LocaleData()->TranslateComponent(&c);
  EXPECT_EQ(c.FCaption, "c");
}

TEST_F(LangToolsTest, ReadNativeName) {
  EXPECT_EQ(LocaleManager().ReadNativeName(DataFile()), "Deutsch");
  const QString wrong = Files.Write("wrong.xml", "<Other NativeName=\"x\"/>");
  // This file also lacks Strings and Components, yet the missing name is what gets reported:
  // reading the name does not demand the elements that a full load does.
  const QString unnamed = Files.Write("unnamed.xml", "<LanguageData/>");
  try {
    LocaleManager().ReadNativeName(wrong);
    ADD_FAILURE();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), "Wrong document element in " + wrong);
  }
  try {
    LocaleManager().ReadNativeName(unnamed);
    ADD_FAILURE();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), "No language name defined in " + unnamed);
  }
}

TEST_F(LangToolsTest, GetSizeString) {
  // Fixes the decimal separator to a point for the table, whatever locale the machine uses.
  QLocale::setDefault(QLocale::c());
  struct Case {
    int64_t size;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-5000, "-5000"},
      {1000, "1000"},
      {1023, "1023"},
      {1024, "1 KB"},
      {1536, "1.50 KB"},
      {1034, "1.01 KB"},     // 10/1024 = 0.98 hundredths rounds to 1: a leading zero
      {1029, "1 KB"},        // 5/1024 rounds to 0 hundredths
      {1048575, "1024 KB"},  // rounds up to a whole
      {1048576, "1 MB"},
      {1073741824, "1 GB"},
      {1610612736, "1.50 GB"},
      {int64_t(1) << 62, "4294967296 GB"},
  };
  // For 1536 the whole part is 1 and the rest 512/1024 gives 50 hundredths, so "1.50 KB". For
  // 1048575 the whole part is 1023 and the rest rounds to 100 hundredths, which carries to 1024
  // while the unit stays KB. GB is the largest unit, so 2^62 becomes 2^32 GB.
  for (const Case& c : cases) EXPECT_EQ(GetSizeString(c.size), QString::fromLatin1(c.text)) << c.size;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(GetSizeString(1536), "1,50 KB");
}

TEST_F(LangToolsTest, TranslatedFormatsAreCheckedAndFallBack) {
  LocaleManager().LoadLocale(DataFile());
  EXPECT_EQ(GetSizeString(1536), "1.50 KiB");
  // "%d MiB" cannot take the text argument: the English format is used.
  EXPECT_EQ(GetSizeString(1048576 * 3), "3 MB");
  // A translation may leave out the placeholder: it is accepted as it stands and the argument is
  // dropped.
  EXPECT_EQ(
      FormatTranslated(QStringLiteral("Sample_Greeting"), QStringLiteral("Hello %s"), {QStringLiteral("x")}),
      "Hallo Welt");
  // With no entry in the file the English format is used, and its trailing blanks are trimmed as
  // for plain texts.
  EXPECT_EQ(
      FormatTranslated(QStringLiteral("Sample_Missing"), QStringLiteral("Hello %s  "), {QStringLiteral("x")}),
      "Hello x");
}

// --- components ----------------------------------------------------------------------

TEST_F(LangToolsTest, RelativeWidthIsFromTheDesignValueAndRestores) {
  const QString file =
      Files.Components("w.xml", "<C ID=\"TSampleComponent\"><x Width=\"+20\" Caption=\"Übersetzt\"/></C>");
  TSampleComponent c(QStringLiteral("x"));
  LocaleManager().LoadLocale(file);
  // Repeating the translation shows that the offset does not pile up: each pass gives 100 + 20 =
  // 120, where adding to the current width would reach 140 on the second pass.
  for (int i = 0; i < 3; ++i) {
    LocaleData()->TranslateComponent(&c);
    EXPECT_EQ(c.FWidth, 120);
  }
  EXPECT_EQ(c.FCaption, "Übersetzt");
  LocaleManager().LoadDefaultLocale();
  LocaleData()->TranslateComponent(&c);
  EXPECT_EQ(c.FWidth, 100);
  EXPECT_EQ(c.FCaption, "Design");
  EXPECT_EQ(c.Before, c.After);
  // Three passes with the file and one with the neutral locale, which notifies the component as
  // well.
  EXPECT_EQ(c.Before, 4);
}

TEST_F(LangToolsTest, PropertyKindsAndMissingNames) {
  const QString file = Files.Components(
      "k.xml",
      "<C ID=\"TSampleComponent\"><top Width=\"-30\" Enabled=\"true\" Ratio=\"2.25\" Align=\"alclient\" "
      "NoSuchProperty=\"1\"><child Width=\"7\"/><ghost Width=\"1\"/><deep Caption=\"tief\"/></top></C>");
  TSampleComponent top(QStringLiteral("top"));
  auto* child = new TSampleComponent(QStringLiteral("CHILD"), &top);
  // A plain, unnamed QObject between top and deep: the file lists deep directly under top, so the
  // search has to go through objects that no element mentions.
  auto* middle = new QObject(&top);
  auto* deep = new TSampleComponent(QStringLiteral("deep"), middle);
  LocaleManager().LoadLocale(file);
  LocaleData()->TranslateComponent(&top);
  // A signed width is relative, 100 - 30 = 70, while the child's unsigned 7 replaces its width
  // outright. The unknown property and the ghost element, which matches no component, are passed
  // over without an exception.
  EXPECT_EQ(top.FWidth, 70);
  EXPECT_TRUE(top.FEnabled);
  EXPECT_DOUBLE_EQ(top.FRatio, 2.25);
  EXPECT_EQ(top.FAlign, TSampleComponent::alClient);
  EXPECT_EQ(child->FWidth, 7);        // found by name ignoring case
  EXPECT_EQ(deep->FCaption, "tief");  // an owned component at any depth
}

TEST_F(LangToolsTest, StringListsRestoreTheirDesignTexts) {
  const QString file =
      Files.Components("l.xml", "<C ID=\"TSampleComponent\"><x Items=\"Eins&#13;&#10;Zwei\"/></C>");
  TSampleComponent c(QStringLiteral("x"));
  LocaleManager().LoadLocale(file);
  LocaleData()->TranslateComponent(&c);
  EXPECT_EQ(c.FItems, QStringList({"Eins", "Zwei"}));
  LocaleManager().LoadDefaultLocale();
  LocaleData()->TranslateComponent(&c);
  EXPECT_EQ(c.FItems, QStringList({"One", "Two"}));
}

TEST_F(LangToolsTest, SwitchingFilesKeepsValuesTheNewFileDoesNotMention) {
  const QString a =
      Files.Components("a.xml", "<C ID=\"TSampleComponent\"><x Caption=\"A\" Width=\"5\"/></C>");
  const QString b = Files.Components("b.xml", "<C ID=\"TSampleComponent\"><x Width=\"+1\"/></C>");
  TSampleComponent c(QStringLiteral("x"));
  LocaleManager().LoadLocale(a);
  LocaleData()->TranslateComponent(&c);
  LocaleManager().LoadLocale(b);
  LocaleData()->TranslateComponent(&c);
  // File b has no Caption, so the text from a stays; switching between files does not restore
  // design values first. The width is 100 + 1 from the design value, not 5 + 1 from what a had
  // set.
  EXPECT_EQ(c.FCaption, "A");
  EXPECT_EQ(c.FWidth, 101);
}

TEST_F(LangToolsTest, FailuresLeaveWhatWasSetAndStillCallAfterTranslation) {
  struct Case {
    const char* attrs;
    const char* message;
  } cases[] = {
      {"Width=\"+abc\"", "'abc' is not a valid integer value"},
      {"Buddy=\"x\"", "Unknown property type: QObject* (name Buddy)"},
      {"Enabled=\"maybe\"", "'maybe' is not a valid boolean value"},
  };
  // Each case uses a fresh component, so the counters and the caption reflect one failed
  // translation only.
  for (const Case& c : cases) {
    // Attributes apply from the last to the first, so the failing one goes first.
    const QString file = Files.Components(
        "f.xml", QByteArray("<C ID=\"TSampleComponent\"><x ") + c.attrs + " Caption=\"set first\"/></C>");
    TSampleComponent sample(QStringLiteral("x"));
    LocaleManager().LoadLocale(file);
    try {
      LocaleData()->TranslateComponent(&sample);
      ADD_FAILURE() << c.message;
    } catch (const Exception& e) {
      // The first message quotes "abc" without the plus, since the sign is taken off before the
      // number is read. Buddy fails on its type, whatever the text is.
      EXPECT_EQ(e.Message(), QString::fromLatin1(c.message));
    }
    // Nothing is rolled back: the caption applied before the failure stays, and AfterTranslation
    // still runs once to match BeforeTranslation.
    EXPECT_EQ(sample.FCaption, "set first");
    EXPECT_EQ(sample.Before, 1);
    EXPECT_EQ(sample.After, 1);
  }
}

TEST_F(LangToolsTest, NeutralCacheForgetsDestroyedComponents) {
  TNeutralLocaleDataCache& cache = LocaleManager().NeutralLocaleDataCache();
  auto c = std::make_unique<TSampleComponent>(QStringLiteral("x"));
  cache.RegisterIfNotFound(c.get(), QStringLiteral("Width"), 1);
  // The same property in other letter case must not replace the first record. Keeping 1 rather
  // than 2 is what protects the design value once a translation has changed the property.
  cache.RegisterIfNotFound(c.get(), QStringLiteral("WIDTH"), 2);
  ASSERT_NE(cache.FindPropertyInfo(c.get(), QStringLiteral("width")), nullptr);
  EXPECT_EQ(cache.FindPropertyInfo(c.get(), QStringLiteral("width"))->PropertyValue().toInt(), 1);
  // Only the address is kept, as a key for the lookup. An entry surviving under it could be taken
  // for that of a later component created at the same address.
  const QObject* gone = c.get();
  c.reset();
  EXPECT_EQ(cache.FindComponentInfo(gone), nullptr);
}

TEST_F(LangToolsTest, NeutralWithNothingRecordedOnlyNotifies) {
  // Relies on the components of earlier tests being destroyed, which removes their entries from
  // the shared cache.
  ASSERT_TRUE(LocaleManager().NeutralLocaleDataCache().IsEmpty());
  TSampleComponent c(QStringLiteral("x"));
  LocaleData()->TranslateComponent(QStringLiteral("Any"), &c);
  EXPECT_EQ(c.Before, 1);
  EXPECT_EQ(c.After, 1);
  // An empty component name is a caller's error and is refused even when there is nothing to
  // restore.
  EXPECT_THROW(LocaleData()->TranslateComponent(QString(), &c), EAssertionFailed);
}

TEST_F(LangToolsTest, TextsStayReadableWhileTheLanguageSwitches) {
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const QString text = TranslateText(QStringLiteral("Sample_Greeting"), QStringLiteral("Hello"));
        // A reader may see either language at any moment, but nothing else, such as an empty or
        // half-replaced text.
        if (text != QLatin1String("Hello") && text != QLatin1String("Hallo Welt")) ++wrong;
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    LocaleManager().LoadLocale(DataFile());
    LocaleManager().LoadDefaultLocale();
  }
  // The readers loop until this is set, so it must come before the joins. The joins in turn must
  // come before the test returns, because the threads use stop and wrong by reference.
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(wrong.load(), 0);
}

#include "LangToolsTest.moc"
