#include "foundation/options/XmlTools.h"

#include "OptionsTestSupport.h"
#include "foundation/platform/FileIO.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QTemporaryDir>

#include <random>

#include <sys/stat.h>

namespace {

class XmlOptions : public testing::Test {
 protected:
  QString Path(const QString& name = QStringLiteral("task.xml")) const { return FDir.path() + "/" + name; }
  std::shared_ptr<TXMLOptions> StoreWith(const QByteArray& bytes) {
    WriteBytes(Path(), bytes);
    return std::make_shared<TXMLOptions>(Path());
  }
  QByteArray Saved(TXMLOptions& store) {
    store.Save();
    return ReadWholeFile(store.FileName());
  }

  QTemporaryDir FDir;
};

QByteArray StreamBytes(TXMLOptions& store) {
  QBuffer buffer;
  buffer.open(QIODevice::ReadWrite);
  store.SaveToStream(buffer);
  return buffer.data();
}

}  // namespace

TEST_F(XmlOptions, NewStoreSavesAnEmptyOptionsDocument) {
  TXMLOptions store(Path());
  EXPECT_TRUE(store.IsInitial());
  EXPECT_FALSE(store.IsModified());
  EXPECT_EQ(Saved(store), "<Options/>");
  EXPECT_TRUE(store.IsInitial());
  EXPECT_EQ(store.GetFileName(), Path());
}

TEST_F(XmlOptions, EmptyFileNameFailsTheAssertion) {
  try {
    TXMLOptions store{QString()};
    ADD_FAILURE();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), "File name not assigned");
  }
}

TEST_F(XmlOptions, NestedValueIsWrittenOnOneLine) {
  TXMLOptions store(Path());
  store.SetValue("Wizard/PageA/Count", 3);
  store.SetValue("Wizard/PageA/On", true);
  store.SetWideString("Wizard/PageB/Text", QStringLiteral("a<b & \"c\" ✓"));
  EXPECT_TRUE(store.IsModified());
  EXPECT_FALSE(store.IsInitial());
  EXPECT_EQ(Saved(store),
            "<Options><Wizard><PageA><Count>3</Count><On>True</On></PageA><PageB><Text>a&lt;b &amp; \"c\" "
            "\xE2\x9C\x93</Text></PageB></Wizard></Options>");
  EXPECT_FALSE(store.IsModified());

  TXMLOptions reloaded(Path());
  EXPECT_EQ(reloaded.GetAsString("wizard/pagea/count"), "3");
  EXPECT_EQ(reloaded.GetAsWideString("Wizard/PageB/Text"), QStringLiteral("a<b & \"c\" ✓"));
}

TEST_F(XmlOptions, ACharacterReferenceToNulMakesTheFileMalformed) {
  for (const char* value : {"/src&#0;/x", "/src&#x0;/x", "/src&#X000;/x", "&#00;"}) {
    SCOPED_TRACE(value);
    try {
      StoreWith(QByteArray("<Options><Id0>") + value + "</Id0></Options>");
      ADD_FAILURE() << "loaded";
    } catch (const EXMLParseError& e) {
      EXPECT_TRUE(e.Message().contains(QLatin1String("reference to NUL"))) << e.Message().toStdString();
    }
  }
  // Other references, and a 0 that is not one, stay as they were.
  auto store = StoreWith("<Options><Id0>a&#10;b&#48;&#100; #0;</Id0></Options>");
  EXPECT_EQ(store->GetAsWideString("Id0"), QStringLiteral("a\nb0d #0;"));
}

TEST_F(XmlOptions, CarriageReturnsInValuesSurviveSaveAndLoad) {
  TXMLOptions store(Path());
  const QString text = QStringLiteral("one\r\ntwo\rthree\n");
  store.SetWideString("Wizard/Text", text);
  store.SetWideString("Wizard/Other", QStringLiteral("plain"));
  store.Save();
  TXMLOptions reloaded(Path());
  EXPECT_EQ(reloaded.GetAsWideString("Wizard/Text"), text);
  EXPECT_EQ(Saved(reloaded), Saved(store));
  // A comment keeps its own line ends.
  auto commented = StoreWith("<Options><!-- a\r\nb --><V>x&#13;y</V></Options>");
  EXPECT_EQ(commented->GetAsWideString("V"), QStringLiteral("x\ry"));
  EXPECT_TRUE(Saved(*commented).contains("<V>x&#13;y</V>"));
}

TEST_F(XmlOptions, NameAttributePicksSiblingUntilReload) {
  auto store = StoreWith("<Options><Hosts><Item Name=\"A\"/><Item Name=\"C\"/></Hosts></Options>");
  store->SetValue("Hosts/Item=B/Port", 21);
  EXPECT_EQ(store->GetValueDef("Hosts/Item=B/Port", 0), QVariant(QStringLiteral("21")));
  EXPECT_EQ(
      Saved(*store),
      "<Options><Hosts><Item Name=\"A\"/><Item Name=\"C\"/><Item Name=\"B\"><Port>21</Port></Item></Hosts>"
      "</Options>");
  // The index holds element names only, so a fresh load no longer finds the pair.
  TXMLOptions reloaded(Path());
  EXPECT_EQ(reloaded.GetValueDef("Hosts/Item=B/Port", 0), QVariant(0));
  // Setting it again reaches the existing Item B (matched exactly) rather than adding one.
  reloaded.SetValue("Hosts/Item=B/Port", 22);
  reloaded.SetValue("Hosts/Item=b/Port", 23);
  EXPECT_EQ(Saved(reloaded),
            "<Options><Hosts><Item Name=\"A\"/><Item Name=\"C\"/><Item Name=\"B\"><Port>22</Port></Item>"
            "<Item Name=\"b\"><Port>23</Port></Item></Hosts></Options>");
}

TEST_F(XmlOptions, FirstOfSameNamedSiblingsWins) {
  auto store = StoreWith("<Options><Section><Key>one</Key><Key>two</Key></Section></Options>");
  EXPECT_EQ(store->GetAsString("Section/Key"), "one");
  auto list = store->GetAsStrings("Section");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->ToQStringList(), QStringList({"Key=one", "Key=two"}));
}

TEST_F(XmlOptions, DeletingRemovesTheElementAndEverythingIndexedBelow) {
  TXMLOptions store(Path());
  store.SetValue("Wizard/PageA/Count", 3);
  store.SetValue("Wizard/PageA/Deep/Er", 4);
  store.SetValue("Wizard/PageB/Count", 5);
  store.Save();
  store.DeleteSection("Wizard/PageA");
  EXPECT_TRUE(store.IsModified());
  for (const char* path : {"Wizard/PageA", "Wizard/PageA/Count", "Wizard/PageA/Deep/Er"}) {
    EXPECT_FALSE(store.ValueExists(path)) << path;
    EXPECT_EQ(store.GetValueDef(path, "dflt"), QVariant("dflt")) << path;
  }
  // The freed elements are not reached again through stale entries.
  store.SetValue("Wizard/PageA/Count", 6);
  store.DeleteItem("Wizard/PageB/Count");
  store.DeleteItem("Nothing/Here");
  EXPECT_EQ(Saved(store), "<Options><Wizard><PageB/><PageA><Count>6</Count></PageA></Wizard></Options>");
}

TEST_F(XmlOptions, SettingASectionDropsItsChildren) {
  TXMLOptions store(Path());
  store.SetValue("A/B/C", 1);
  store.SetValue("A/B", "flat");
  EXPECT_FALSE(store.ValueExists("A/B/C"));
  EXPECT_EQ(store.GetAsString("A/B"), "flat");
  store.SetValue("A/B", QString());
  EXPECT_EQ(Saved(store), "<Options><A><B/></A></Options>");
}

TEST_F(XmlOptions, ValueConcatenatesDescendantTexts) {
  auto store = StoreWith("<Options><A>x<B>y<C>z</C></B><![CDATA[<w>]]><!-- note -->v</A><E/></Options>");
  EXPECT_EQ(store->GetAsString("A"), "xyz<w>v");
  EXPECT_EQ(store->GetAsString("A/B"), "yz");
  EXPECT_EQ(store->GetAsString("E"), "");
  auto list = store->GetAsStrings("");
  EXPECT_FALSE(list);  // the document element itself has no path
  list = store->GetAsStrings("A");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->ToQStringList(), QStringList{"B=yz"});
  EXPECT_EQ(store->GetAsUTF8Strings("A")->ToQStringList(), list->ToQStringList());
  EXPECT_FALSE(store->GetAsStrings("Missing"));
}

TEST_F(XmlOptions, LeadingBlanksStayUntilTheFirstSave) {
  TXMLOptions store(Path());
  store.SetValue("S/v", "  padded \t");
  EXPECT_EQ(store.GetAsString("S/v"), "  padded \t");
  store.Save();
  EXPECT_EQ(store.GetAsString("S/v"), "padded");
  EXPECT_EQ(ReadWholeFile(Path()), "<Options><S><v>  padded \t</v></S></Options>");
  store.Clear();
  store.SetValue("S/v", "  padded");
  EXPECT_EQ(store.GetAsString("S/v"), "  padded");
}

TEST_F(XmlOptions, WhiteSpaceTextNodesAreKeptOnLoad) {
  auto store = StoreWith("<Options>\n  <A> 1 </A>\n</Options>");
  EXPECT_EQ(store->GetAsString("A"), " 1 ");
  EXPECT_EQ(StreamBytes(*store), "<Options>\n  <A> 1 </A>\n</Options>");
}

TEST_F(XmlOptions, MissingPathsByReader) {
  TXMLOptions store(Path());
  EXPECT_TRUE(IsXMLOptionsMissingValue(store.GetValue("No/Path")));
  EXPECT_FALSE(IsXMLOptionsMissingValue(QVariant()));
  EXPECT_EQ(store.GetValueDef("No/Path", 7), QVariant(7));
  EXPECT_EQ(store.GetAsStringDef("No/Path", "d"), "d");
  EXPECT_EQ(store.GetAsWideStringDef("No/Path", "d"), "d");
  try {
    store.GetAsString("No/Path");
    ADD_FAILURE();
  } catch (const EXMLOptionsError& e) {
    EXPECT_EQ(e.Message(), "Value for path \"No/Path\" not found");
  }
  EXPECT_THROW(store.GetAsWideString("No/Path"), EInvalidCast);
  EXPECT_FALSE(store.SectionExists("No"));
}

TEST_F(XmlOptions, NamesXmlCannotHoldAreRefusedWholly) {
  TXMLOptions store(Path());
  for (const char* path : {"A//B", "A/1x", "A/has space", "A/x<y", "", "A/"}) {
    EXPECT_THROW(store.SetValue(path, 1), EXMLOptionsError) << path;
  }
  EXPECT_TRUE(store.IsInitial());
  EXPECT_FALSE(store.IsModified());
  store.SetValue(QStringLiteral("Größe/ns:x-y.z_1"), 1);
  store.Save();
  EXPECT_EQ(TXMLOptions(Path()).GetAsString(QStringLiteral("größe/NS:X-Y.Z_1")), "1");
}

struct MalformedCase {
  const char* name;
  QByteArray bytes;
};

class XmlMalformed : public XmlOptions, public testing::WithParamInterface<MalformedCase> {};

TEST_P(XmlMalformed, RaisesNamingTheFileAndChangesNothing) {
  // Creating a store over the file refuses it.
  WriteBytes(Path(), GetParam().bytes);
  try {
    TXMLOptions store(Path());
    ADD_FAILURE();
  } catch (const EXMLParseError& e) {
    EXPECT_TRUE(e.Message().contains(Path())) << e.Message().toStdString();
  }
  // Loading it into a store keeps what the store held, and the file is left alone.
  WriteBytes(Path("good.xml"), "<Options><Keep>1</Keep></Options>");
  TXMLOptions store(Path("good.xml"));
  store.SetValue("Added", 2);
  const QByteArray before = StreamBytes(store);
  WriteBytes(Path("good.xml"), GetParam().bytes);
  EXPECT_THROW(store.Load(), EXMLParseError);
  EXPECT_EQ(StreamBytes(store), before);
  EXPECT_EQ(store.GetAsString("Keep"), "1");
  EXPECT_TRUE(store.IsModified());
  EXPECT_EQ(ReadWholeFile(Path("good.xml")), GetParam().bytes);

  QBuffer stream;
  stream.setData(GetParam().bytes);
  stream.open(QIODevice::ReadOnly);
  EXPECT_THROW(store.LoadFromStream(stream), EXMLParseError);
  EXPECT_EQ(StreamBytes(store), before);
}

INSTANTIATE_TEST_SUITE_P(
    Files, XmlMalformed,
    testing::Values(MalformedCase{"Empty", ""}, MalformedCase{"Unclosed", "<Options><A>1</A>"},
                    MalformedCase{"Mismatched", "<Options><A>1</B></Options>"},
                    MalformedCase{"Text", "settings=1"}, MalformedCase{"TwoRoots", "<A/><B/>"},
                    MalformedCase{"TextBefore", "junk<Options/>"},
                    MalformedCase{"TextAfter", "<Options/>junk"},
                    MalformedCase{"TruncatedAttribute", "<Options><A Name=\"x></A></Options>"},
                    MalformedCase{"NestedFortyThousandDeep",
                                  "<Options>" + QByteArray("<a>").repeated(40000) + "x" +
                                      QByteArray("</a>").repeated(40000) + "</Options>"}),
    [](const testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.name); });

TEST_F(XmlOptions, MissingOrUnreadableFiles) {
  TXMLOptions store(Path("absent.xml"));  // starts empty
  EXPECT_TRUE(store.IsInitial());
  store.SetValue("A", 1);
  try {
    store.Load();
    ADD_FAILURE();
  } catch (const EFOpenError& e) {
    EXPECT_TRUE(e.Message().contains(Path("absent.xml")));
  }
  EXPECT_EQ(store.GetAsString("A"), "1");
  // A pipe is refused at once instead of waiting for a writer.
  ASSERT_EQ(::mkfifo(Path("fifo.xml").toUtf8().constData(), 0600), 0);
  try {
    TXMLOptions fifo(Path("fifo.xml"));
    ADD_FAILURE();
  } catch (const EFOpenError& e) {
    EXPECT_TRUE(e.Message().contains(Path("fifo.xml")));
  }
  try {
    TXMLOptions unreadable("/proc/self/mem");  // a regular file whose reads fail with EIO
    ADD_FAILURE();
  } catch (const EStreamError& e) {
    EXPECT_TRUE(e.Message().contains("/proc/self/mem"));
  }
}

TEST_F(XmlOptions, DeepButAllowedNestingIsIndexedAndFound) {
  const int depth = 150;
  QStringList parts;
  for (int i = 0; i < depth; ++i) parts << QStringLiteral("L%1").arg(i);
  QByteArray bytes = "<Options>";
  for (const QString& part : parts) bytes += "<" + part.toUtf8() + ">";
  bytes += "deep";
  for (qsizetype i = parts.size() - 1; i >= 0; --i) bytes += "</" + parts[i].toUtf8() + ">";
  bytes += "<Tail>t</Tail></Options>";
  auto store = StoreWith(bytes);
  EXPECT_EQ(store->GetAsString(parts.join('/')), "deep");
  EXPECT_EQ(store->GetAsString(parts.join('/').toLower()), "deep") << "names fold case";
  EXPECT_EQ(store->GetAsString("Tail"), "t");
  EXPECT_FALSE(store->ValueExists(parts.mid(1).join('/'))) << "paths start below the document element";
  store->DeleteSection(parts.mid(0, 3).join('/'));
  EXPECT_FALSE(store->ValueExists(parts.join('/')));
  EXPECT_TRUE(store->ValueExists(parts.mid(0, 2).join('/')));
  store->SetValue(parts.join('/'), "again");
  EXPECT_EQ(store->GetAsString(parts.join('/')), "again");
}

TEST_F(XmlOptions, LoadedDocumentKeepsItsDeclarationAndEncoding) {
  auto store = StoreWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Root><A>1</A></Root>");
  store->SetValue("B", 2);
  EXPECT_EQ(Saved(*store), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Root><A>1</A><B>2</B></Root>");

  const QString text =
      QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?><Options><A>Grüße</A></Options>");
  QByteArray utf16("\xFF\xFE", 2);
  utf16.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
  store = StoreWith(utf16);
  EXPECT_EQ(store->GetAsString("A"), QStringLiteral("Grüße"));
  EXPECT_EQ(Saved(*store), utf16);
}

TEST_F(XmlOptions, ModifiedMarkFollowsChangesAndFileOperations) {
  TXMLOptions store(Path());
  store.CreateNodeByPath("A/B");
  EXPECT_TRUE(store.IsModified());
  EXPECT_TRUE(store.ValueExists("A/B"));
  store.Save();
  EXPECT_FALSE(store.IsModified());
  store.SetValue("A/C", 1);
  QBuffer buffer;
  buffer.setData("<Options><Z>9</Z></Options>");
  buffer.open(QIODevice::ReadOnly);
  store.LoadFromStream(buffer);
  EXPECT_TRUE(store.IsModified());
  EXPECT_EQ(store.GetAsString("Z"), "9");
  EXPECT_FALSE(store.ValueExists("A/C"));
  store.Load();
  EXPECT_FALSE(store.IsModified());
  EXPECT_EQ(store.GetAsString("A/B"), "");
  store.SetValue("X", 1);
  store.Clear();
  EXPECT_FALSE(store.IsModified());
  EXPECT_TRUE(store.IsInitial());
}

TEST_F(XmlOptions, StreamsAreEmptiedBeforeWritingAndReadFromPosition) {
  TXMLOptions store(Path());
  store.SetValue("A", 1);
  QBuffer buffer;
  buffer.open(QIODevice::ReadWrite);
  buffer.write("much longer old stream content that must go");
  store.SaveToStream(buffer);
  EXPECT_EQ(buffer.data(), "<Options><A>1</A></Options>");
  EXPECT_TRUE(store.IsModified());

  QBuffer input;
  input.setData("junk<Options><B>2</B></Options>");
  input.open(QIODevice::ReadOnly);
  input.seek(4);
  store.LoadFromStream(input);
  EXPECT_EQ(store.GetAsString("B"), "2");

  QBuffer readOnly;
  readOnly.open(QIODevice::ReadOnly);
  EXPECT_THROW(store.SaveToStream(readOnly), EWriteError);
}

TEST_F(XmlOptions, FailedSaveLeavesTheOldFile) {
  TXMLOptions store(Path());
  store.SetValue("A", 1);
  store.Save();
  const QByteArray old = ReadWholeFile(Path());
  store.SetValue("Long", QString(4096, QLatin1Char('z')));
  {
    TFileSizeLimit full(64);
    EXPECT_THROW(store.Save(), EWriteError);
  }
  EXPECT_TRUE(store.IsModified());
  EXPECT_EQ(ReadWholeFile(Path()), old);
  EXPECT_EQ(FilesIn(FDir.path()), QStringList{"task.xml"});

  TXMLOptions elsewhere(Path("missing/task.xml"));
  try {
    elsewhere.Save();
    ADD_FAILURE();
  } catch (const EFCreateError& e) {
    EXPECT_TRUE(e.Message().contains(Path("missing/task.xml")));
  }
}

TEST_F(XmlOptions, PathJoiningAndWriteLock) {
  TXMLOptions store(Path());
  EXPECT_EQ(store.Delimiter(), QLatin1Char('/'));
  EXPECT_EQ(store.BuildPath({"Wizard", "", "PageA/", "Count"}), "Wizard/PageA/Count");
  EXPECT_EQ(store.IncludeTrailingDelimiter("A"), "A/");
  store.BeginWrite();
  store.SetValue("A", 1);  // re-entrant for the holder
  EXPECT_EQ(store.GetAsString("A"), "1");
  store.EndWrite();
  ICommonOptionsPtr common = std::make_shared<TXMLOptions>(Path());
  EXPECT_TRUE(std::dynamic_pointer_cast<IFileOptions>(common));
  EXPECT_TRUE(std::dynamic_pointer_cast<IXMLOptions>(common));
}

// Random input either loads or raises EXMLParseError leaving the store as it was;
// whatever loads can be used, saved and loaded again.
TEST_F(XmlOptions, RandomInputLoadsOrFailsCleanly) {
  std::mt19937 random(777);
  const std::vector<QByteArray> pieces = {
      "<",        ">", "/",     "<Options>", "</Options>", "<A>",  "</A>", "<B Name=\"x\">",          "</B>",
      "x",        " ", "&amp;", "<![CDATA[", "]]>",        "<!--", "-->",  "<?xml version=\"1.0\"?>", "\xFF",
      "\xC3\xA4", "="};
  TXMLOptions store(Path());
  store.SetValue("Base", 1);
  int loaded = 0;
  for (int round = 0; round < 3000; ++round) {
    QByteArray bytes;
    const int count = int(random() % 24);
    for (int i = 0; i < count; ++i) {
      if (round % 3 == 0) {
        bytes += char(random() & 0xFF);
      } else {
        bytes += pieces[random() % pieces.size()];
      }
    }
    if (round % 3 == 1) bytes = "<Options>" + bytes + "</Options>";
    const QByteArray before = StreamBytes(store);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    try {
      store.LoadFromStream(buffer);
    } catch (const EXMLParseError&) {
      ASSERT_EQ(StreamBytes(store), before) << bytes.toHex().toStdString();
      continue;
    }
    ++loaded;
    store.GetAsStrings("A");
    store.GetValueDef("A/B", 0);
    store.DeleteItem("A");
    store.SetValue("B/C", "v");
    const QByteArray saved = StreamBytes(store);
    QBuffer again;
    again.setData(saved);
    again.open(QIODevice::ReadOnly);
    ASSERT_NO_THROW(store.LoadFromStream(again)) << saved.toHex().toStdString();
    ASSERT_EQ(store.GetAsString("B/C"), "v");
  }
  EXPECT_GT(loaded, 100);
}
