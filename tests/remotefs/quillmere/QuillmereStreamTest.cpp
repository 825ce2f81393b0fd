// File streams against the local peer: exact ranges, compressed blocks and their cap,
// peers that bend Range, block uploads whole and partial, confirmations the server
// gets wrong, seeking and size changes.
#include "tests/remotefs/quillmere/QuillmereTestSupport.h"

#include "foundation/platform/OSError.h"

namespace {

class QuillmereStreamTest : public QuillmereTest {
 protected:
  QByteArray ReadAt(const IStreamPtr& AStream, qint64 APos, quint32 ACount) {
    OleCheck(AStream->Seek(APos, STREAM_SEEK_SET, nullptr));
    QByteArray buf(int(ACount), '\0');
    quint32 got = 0;
    OleCheck(AStream->Read(buf.data(), ACount, &got));
    buf.truncate(int(got));
    return buf;
  }
  IStreamPtr NewFile(const QString& AName) {
    MakeFolder("up");
    const auto up = Supports<ICommonFolderFSItem>(Item("/up"));
    return up->CreateFileStreamByShortName(AName);
  }
  QByteArray FData = PatternBytes(300000);
};

TEST_F(QuillmereStreamTest, ReadAsksExactlyTheRange) {
  Put("d/big.bin", FData);
  const auto s = Stream("/d/big.bin", false);
  EXPECT_EQ(ReadAt(s, 131072, 65536), FData.mid(131072, 65536));
  const auto bodies = Peer().RequestsOf("GET", "Body=true");
  ASSERT_EQ(bodies.size(), 1);
  EXPECT_EQ(bodies[0]["path"].toString(), "/quillmere/d/big.bin");
  EXPECT_EQ(bodies[0]["headers"].toObject()["range"].toString(), "bytes=131072-196607");
  EXPECT_EQ(ReadWhole(Stream("/d/big.bin", false)), FData);
}

TEST_F(QuillmereStreamTest, TopLevelFilesUseTheirOwnHost) {
  Put("top.txt", "on top");
  const auto file = Supports<ICommonFileFSItem>(Host()->GetItemByShortName("top.txt"));
  ASSERT_TRUE(file);
  EXPECT_EQ(ReadWhole(file->GetStream(false)), "on top");
  const auto writer = file->GetStream(true);
  quint32 put = 0;
  ASSERT_EQ(writer->Write("ON", 2, &put), S_OK);
  EXPECT_EQ(Stored("top.txt"), "ON top");
}

TEST_F(QuillmereStreamTest, CompressedBlocksAreInflatedWhateverTheCaseOfTheHeader) {
  const QByteArray text = QByteArray("compressible ").repeated(5000);
  Put("d/t.txt", text);
  for (const char* compress : {"always", "lower", "never"}) {
    Peer().SetModes({{"compress", compress}});
    EXPECT_EQ(ReadAt(Stream("/d/t.txt", false), 100, 20000), text.mid(100, 20000)) << compress;
  }
}

TEST_F(QuillmereStreamTest, InflatedBlockIsCappedAtTenMebibytes) {
  Put("d/z.bin", "z");
  const auto s = Stream("/d/z.bin", false);
  Peer().SetModes({{"inflate_size", 10485759}});
  EXPECT_EQ(ReadAt(s, 0, 16).size(), 16);
  Peer().SetModes({{"inflate_size", 10485760}});
  EXPECT_EQ(ErrorMessage([&] { ReadAt(s, 0, 16); }), "Maximum compressed block size reached");
}

TEST_F(QuillmereStreamTest, PeersThatBendRangeGiveNoWrongBytes) {
  Put("d/r.bin", FData.left(5000));
  Peer().SetModes({{"ignore_range", true}});
  EXPECT_EQ(ReadAt(Stream("/d/r.bin", false), 1000, 100), FData.mid(1000, 100));
  // Another range than asked is refused for good (EPROTO), with its reason.
  for (const char* bent : {"wrong_range", "early_range"}) {
    Peer().SetModes({{"ignore_range", false}, {"wrong_range", false}, {"early_range", 0}});
    Peer().SetModes({{bent, std::string(bent) == "early_range" ? QJsonValue(300) : QJsonValue(true)}});
    try {
      ReadAt(Stream("/d/r.bin", false), 1000, 100);
      ADD_FAILURE() << bent;
    } catch (const EOSError& e) {
      EXPECT_EQ(e.Errno(), EPROTO) << bent;
      EXPECT_TRUE(e.Message().contains(QLatin1String("another range than asked"))) << e.Message().toStdString();
    }
  }
  Peer().SetModes({{"early_range", 0}});
  // An error status as well, after a few answers in a row that bring nothing (another
  // file: the server's refusals of this one stand for a moment).
  Put("d/r5.bin", FData.left(5000));
  Peer().SetModes({{"wrong_range", false}, {"body_status", 500}});
  Peer().ClearRequests();
  EXPECT_EQ(ErrorMessage([&] { ReadAt(Stream("/d/r5.bin", false), 1000, 100); }),
            "The server answered with HTTP status 500");
  EXPECT_EQ(Peer().RequestsOf("GET", "Body=true").size(), TInnerQuillmereStream::kMaxBarrenAttempts);
}

TEST_F(QuillmereStreamTest, AFileWrittenAgainIsAskedAgainAtOnce) {
  Put("d/w.bin", FData.left(5000));
  Peer().SetModes({{"body_status", 500}});
  EXPECT_EQ(ErrorMessage([&] { ReadAt(Stream("/d/w.bin", false), 0, 100); }),
            "The server answered with HTTP status 500");
  Peer().SetModes({{"body_status", 0}});
  // Within the moment the refusal stands, the file is written anew through the storage.
  const auto writer = Stream("/d/w.bin", true);
  quint32 put = 0;
  ASSERT_EQ(writer->Write("fresh", 5, &put), S_OK);
  EXPECT_EQ(ReadAt(Stream("/d/w.bin", false), 0, 5), QByteArray("fresh"));
}

TEST_F(QuillmereStreamTest, ReadingAtTheEndStillAsksAndGetsNothing) {
  Put("d/s.bin", "12345");
  const auto s = Stream("/d/s.bin", false);
  EXPECT_EQ(ReadAt(s, 5, 10), QByteArray());
  EXPECT_EQ(Peer().RequestsOf("GET", "Body=true").size(), 1);
}

TEST_F(QuillmereStreamTest, WrongModesAreRefused) {
  Put("d/m.bin", "12345");
  const auto reader = Stream("/d/m.bin", false);
  EXPECT_EQ(ErrorMessage([&] { reader->Write("x", 1, nullptr); }), "File in read mode");
  EXPECT_EQ(ErrorMessage([&] { reader->SetSize(1); }), "File in read mode");
  const auto writer = Stream("/d/m.bin", true);
  char c;
  EXPECT_EQ(ErrorMessage([&] { writer->Read(&c, 1, nullptr); }), "File in write mode");
  EXPECT_EQ(ErrorMessage([&] { TQuillmereStream::Open(Host(), "/d/none.bin", false, false); }),
            "The server answered with HTTP status 404");
  EXPECT_EQ(ErrorMessage([&] { TQuillmereStream::Open(Host(), "/d/new.bin", true, true); }), "Not implemented yet");
}

TEST_F(QuillmereStreamTest, NewFileIsWrittenBlockByBlock) {
  const auto s = NewFile("n.bin");
  quint32 put = 0;
  ASSERT_EQ(s->Write(FData.constData(), 70000, &put), S_OK);
  EXPECT_EQ(put, 70000u);
  ASSERT_EQ(s->Write(FData.constData() + 70000, 1000, &put), S_OK);
  EXPECT_EQ(Stored("up/n.bin"), FData.left(71000));
  const auto uploads = Peer().RequestsOf("POST");
  EXPECT_TRUE(uploads.last()["headers"].toObject()["content-type"].toString().startsWith("multipart/form-data"));
}

TEST_F(QuillmereStreamTest, PartialUploadReportsFewerBytes) {
  const auto s = NewFile("p.bin");
  Peer().SetModes({{"partial_upload", 400}});
  quint32 put = 0;
  ASSERT_EQ(s->Write(FData.constData(), 1000, &put), S_OK);
  EXPECT_EQ(put, 400u);
  quint64 pos = 0;
  s->Seek(0, STREAM_SEEK_CUR, &pos);
  EXPECT_EQ(pos, 400u);
  EXPECT_EQ(Stored("up/p.bin"), FData.left(400));
}

TEST_F(QuillmereStreamTest, ConfirmationsTheServerGetsWrongFailAndKeepThePosition) {
  const auto s = NewFile("c.bin");
  const struct {
    const char* mode;
    QJsonValue value;
    const char* message;
  } cases[] = {{"block_start_bonus", 100, "Bad position on XML response"},
               {"block_size_bonus", 1, "Can't upload file block"},
               {"block_size_bonus", -2000, "Can't upload file block"},
               {"no_block_elements", true, "Can't upload file block"},
               {"fail_commands", true, "Can't upload file block: the server answered \"Quillmere.Failed\""}};
  for (const auto& c : cases) {
    Peer().Reset();
    Peer().SetModes({{c.mode, c.value}});
    EXPECT_EQ(ErrorMessage([&] { s->Write(FData.constData(), 1000, nullptr); }), c.message) << c.mode;
    quint64 pos = 99;
    s->Seek(0, STREAM_SEEK_CUR, &pos);
    EXPECT_EQ(pos, 0u) << c.mode;
  }
}

TEST_F(QuillmereStreamTest, SeekRulesAndSizeChanges) {
  Put("d/k.bin", FData.left(1000));
  const auto s = Stream("/d/k.bin", true);
  EXPECT_EQ(ErrorMessage([&] { s->Seek(-1, STREAM_SEEK_SET, nullptr); }), "Seek below 0");
  EXPECT_EQ(ErrorMessage([&] { s->Seek(0, 9, nullptr); }), "Unknown seek mode: 9");
  quint64 pos = 0;
  ASSERT_EQ(s->Seek(0, STREAM_SEEK_END, &pos), S_OK);
  EXPECT_EQ(pos, 1000u);
  ASSERT_EQ(s->SetSize(600), S_OK);
  EXPECT_EQ(Stored("d/k.bin"), FData.left(600));
  ASSERT_EQ(s->Seek(0, STREAM_SEEK_END, &pos), S_OK);
  EXPECT_EQ(pos, 600u) << "the size of the file looked up again";
  Peer().SetModes({{"fail_commands", true}});
  EXPECT_EQ(ErrorMessage([&] { s->SetSize(10); }), "Can't set file size");
}

// A stalled answer ends at the read time-out with the bytes it brought. The server let
// its deadline pass: the reads that follow end at once with the reason, without a request.
TEST_F(QuillmereStreamTest, AStalledBodyEndsWithTheReadTimeoutAndPausesTheHost) {
  Put("d/st.bin", QByteArray(100, 'x'));
  Put("d/other.bin", QByteArray(100, 'y'));
  FHost = Connect(Peer(), QString(), 1000);
  const auto s = Stream("/d/st.bin", false);
  Peer().SetModes({{"stall", 20}});
  Peer().ClearRequests();
  // The endpoint's time-out of 1 s is also the read time-out. The peer sends 10 bytes
  // of each answer before it stalls (longer than the time-out).
  EXPECT_EQ(ReadAt(s, 0, 15), QByteArray(10, 'x'));
  EXPECT_EQ(Peer().RequestsOf("GET", "Body=true").size(), 1);
  for (const auto& [name, at] : {std::pair{"/d/st.bin", 10}, {"/d/other.bin", 0}}) {
    try {
      ReadAt(Stream(name, false), at, 15);
      ADD_FAILURE() << name;
    } catch (const Exception& e) {
      EXPECT_TRUE(e.Message().contains(QLatin1String("is tried again later"))) << e.Message().toStdString();
    }
  }
  EXPECT_EQ(Peer().RequestsOf("GET", "Body=true").size(), 1);
}

// An answer that never ends, whether a part from the position or the whole file from
// its start, is read only up to the bytes asked for and then left.
TEST_F(QuillmereStreamTest, AnEndlessAnswerGivesTheAskedBytesAndIsLeft) {
  Put("d/e.bin", FData.left(5000));
  for (const bool ignoreRange : {false, true}) {
    Peer().SetModes({{"endless_body", true}, {"ignore_range", ignoreRange}});
    EXPECT_EQ(ReadAt(Stream("/d/e.bin", false), 1000, 4000), QByteArray(4000, 'n')) << ignoreRange;
  }
}

// A server that ignores Range sends the whole file to the first read: the rest of that
// answer serves the reads that follow, and the file travels once, not once per block.
TEST_F(QuillmereStreamTest, AServerThatIgnoresRangeSendsTheFileOnce) {
  Put("d/w.bin", FData);
  Peer().SetModes({{"ignore_range", true}});
  Peer().ClearRequests();
  const auto s = Stream("/d/w.bin", false);
  QByteArray all;
  for (qint64 at = 0; at < FData.size(); at += 4096) all += ReadAt(s, at, 4096);
  EXPECT_EQ(all, FData);
  EXPECT_EQ(Peer().RequestsOf("GET", "Body=true").size(), 1);
  EXPECT_EQ(ReadAt(s, FData.size(), 10), QByteArray());
}

// Names with characters that mean something in an address travel percent-encoded as a
// whole: the files arrive under their own names, and the files "q" and "back" that a
// raw '?' or a '\' split would have addressed stay as they were.
TEST_F(QuillmereStreamTest, NamesWithAddressCharactersRoundTripAndTouchNoOtherFile) {
  MakeFolder("up");
  Put("up/q", "IMPORTANT DATA");
  Put("up/back", "KEEP");
  const auto up = Supports<ICommonFolderFSItem>(Item("/up"));
  for (const char* name : {"q?x.txt", "#a", "100%", "back\\slash", "a b?c#d%20e"}) {
    const QByteArray data = "bytes of " + QByteArray(name);
    const auto s = up->CreateFileStreamByShortName(QString::fromUtf8(name));
    quint32 put = 0;
    ASSERT_EQ(s->Write(data.constData(), quint32(data.size()), &put), S_OK) << name;
    EXPECT_EQ(Stored(QStringLiteral("up/") + QString::fromUtf8(name)), data) << name;
    const auto file = Supports<ICommonFileFSItem>(Item(QStringLiteral("/up/") + QString::fromUtf8(name)));
    ASSERT_TRUE(file) << name;
    EXPECT_EQ(file->GetSize(), data.size()) << name;
    EXPECT_EQ(ReadWhole(file->GetStream(false)), data) << name;
  }
  EXPECT_EQ(Stored("up/q"), "IMPORTANT DATA");
  EXPECT_EQ(Stored("up/back"), "KEEP");
}

// A name the server could not hold is refused before any request about it.
TEST_F(QuillmereStreamTest, ANameTheServerCannotHoldIsRefusedBeforeAnyRequest) {
  MakeFolder("up");
  const auto up = Supports<ICommonFolderFSItem>(Item("/up"));
  Peer().ClearRequests();
  for (const QString& name : {QStringLiteral("line\nbreak.txt"), QStringLiteral("cr\r.txt"), QStringLiteral("a/b")}) {
    EXPECT_TRUE(ErrorMessage([&] { up->CreateFileStreamByShortName(name); }).contains("cannot hold the name"))
        << name.toStdString();
    EXPECT_FALSE(up->CreateFolderByShortName(name)) << name.toStdString();
  }
  EXPECT_TRUE(Peer().RequestsOf("POST").isEmpty());
}

}  // namespace
