// The encrypting filter: the published algorithms and this format's fixed values,
// the positions and sizes its reads and writes work with, its errors, a randomised
// round trip against a plain shadow copy, and real files in a filtered folder.
#include <gtest/gtest.h>

#include "foundation/options/IniTools.h"
#include "vfs/core/FileSystemManager.h"
#include "vfs/filters/blowfish/BlowfishCipher.h"
#include "vfs/filters/blowfish/CryptoFilterStream.h"
#include "vfs/support/VfsTestSupport.h"

#include <random>

namespace {

QByteArray Hex(const char* text) { return QByteArray::fromHex(text); }

// A memory stream that counts seeks, records where reads start and can fail reads
// that reach a chosen offset.
class TProbeStream : public TMemoryIStream {
 public:
  using TMemoryIStream::TMemoryIStream;
  HRESULT Read(void* pv, quint32 cb, quint32* pcbRead) override {
    ReadStarts.push_back(Position());
    if (FailFrom >= 0 && static_cast<qint64>(Position() + cb) > FailFrom) {
      const quint32 before = static_cast<quint32>(std::max<qint64>(FailFrom - static_cast<qint64>(Position()), 0));
      quint32 got = 0;
      TMemoryIStream::Read(pv, before, &got);
      if (pcbRead) *pcbRead = got;
      return STG_E_READFAULT;
    }
    return TMemoryIStream::Read(pv, cb, pcbRead);
  }
  HRESULT Seek(qint64 move, quint32 origin, quint64* position) override {
    ++Seeks;
    return TMemoryIStream::Seek(move, origin, position);
  }
  int Seeks = 0;
  std::vector<quint64> ReadStarts;
  qint64 FailFrom = -1;
};

ICommonOptionsPtr Settings(const QString& passPhraseLine = QStringLiteral("Password=password\n")) {
  auto options = std::make_shared<TINIOptions>();
  options->SetText(QStringLiteral("[Filters/Types/Crypt]\nType=TBlowfishCryptoFilterStream\n") + passPhraseLine);
  return options;
}

std::shared_ptr<TBlowfishCryptoFilterStream> Filter(const IStreamPtr& inner, const ICommonOptionsPtr& config = Settings()) {
  return std::make_shared<TBlowfishCryptoFilterStream>(inner, config, QStringLiteral("Filters/Types/Crypt"));
}

void WriteAt(const IStreamPtr& stream, qint64 position, const QByteArray& data) {
  ASSERT_EQ(stream->Seek(position, STREAM_SEEK_SET, nullptr), S_OK);
  quint32 written = 0;
  ASSERT_EQ(stream->Write(data.constData(), data.size(), &written), S_OK);
  ASSERT_EQ(written, static_cast<quint32>(data.size()));
}

QByteArray ReadAt(const IStreamPtr& stream, qint64 position, quint32 count) {
  EXPECT_EQ(stream->Seek(position, STREAM_SEEK_SET, nullptr), S_OK);
  QByteArray data(count, '\0');
  quint32 got = 0;
  EXPECT_EQ(stream->Read(data.data(), count, &got), S_OK);
  data.truncate(got);
  return data;
}

QByteArray Pattern(int length, int seed = 1) {
  QByteArray data(length, '\0');
  for (int i = 0; i < length; ++i) data[i] = static_cast<char>((i * 31 + seed * 7) & 0xFF);
  return data;
}

TEST(BlowfishCipherTest, PublishedAndFormatValues) {
  EXPECT_EQ(TBlowfishCipher::KeyOf(QString()),
            Hex("02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d"));
  EXPECT_EQ(TBlowfishCipher::KeyOf(QStringLiteral("abc")),
            Hex("afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65"));
  EXPECT_EQ(TBlowfishCipher::EncipherBlock(QByteArray(8, '\0'), QByteArray(8, '\0')), Hex("4ef997456198dd78"));
  EXPECT_EQ(TBlowfishCipher::EncipherBlock(QByteArray(8, '\xFF'), QByteArray(8, '\xFF')), Hex("51866fd5b85ecb8a"));
  EXPECT_EQ(TBlowfishCipher::KeyOf(QStringLiteral("password")),
            Hex("f94cf96c79103c3ccad10d308c02a1db73b986e2c48962e96ecd305e0b80ef1b"));
  EXPECT_EQ(TBlowfishCipher(QStringLiteral("password")).InitialFeedback(), Hex("56190f3f37c01eb4"));

  struct Case {
    const char* plain;
    const char* stored;
  };
  const Case cases[] = {
      {"0123456789abcdefXYZ", "56e73686b42d5b382646f61ef83b14136c0211"},  // two full blocks and a short one
      {"abc", "8a3d06"},
  };
  for (const Case& c : cases) {
    const auto inner = std::make_shared<TMemoryIStream>();
    WriteAt(Filter(inner), 0, c.plain);
    EXPECT_EQ(inner->Bytes().toHex(), QByteArray(c.stored)) << c.plain;
    EXPECT_EQ(ReadAt(Filter(inner), 0, 100), QByteArray(c.plain));
  }
}

TEST(BlowfishFilterTest, PositionsAndSizes) {
  const QByteArray data = Pattern(10000);
  const auto inner = std::make_shared<TProbeStream>();
  const auto filter = Filter(inner);
  WriteAt(filter, 0, data);
  EXPECT_NE(inner->Bytes().left(100), data.left(100));

  // Consecutive reads move on by what they delivered.
  filter->Seek(0, STREAM_SEEK_SET, nullptr);
  for (int i = 0; i < 3; ++i) {
    QByteArray part(100, '\0');
    quint32 got = 0;
    ASSERT_EQ(filter->Read(part.data(), 100, &got), S_OK);
    EXPECT_EQ(part, data.mid(i * 100, 100));
  }
  quint64 position = 0;
  filter->Seek(0, STREAM_SEEK_CUR, &position);
  EXPECT_EQ(position, 300u);

  // A read inside a unit reads from the unit's start and delivers from where it stands.
  inner->ReadStarts.clear();
  EXPECT_EQ(ReadAt(filter, 5000, 50), data.mid(5000, 50));
  EXPECT_EQ(inner->ReadStarts.front(), 4096u);

  // At the end: nothing, and no failure.
  EXPECT_EQ(ReadAt(filter, 10000, 10), QByteArray());
  EXPECT_EQ(ReadAt(filter, 20000, 10), QByteArray());
  EXPECT_EQ(ReadAt(filter, 9990, 100), data.mid(9990));

  // A write inside a unit keeps the head it rewrites.
  WriteAt(filter, 4100, "0123456789");
  QByteArray expected = data;
  expected.replace(4100, 10, "0123456789");
  EXPECT_EQ(ReadAt(filter, 4090, 30), expected.mid(4090, 30));
  EXPECT_EQ(ReadAt(Filter(inner), 0, 20000), expected);

  // The stored size is the plain size.
  STATSTG stat;
  ASSERT_EQ(filter->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize, 10000u);

  IStreamPtr clone = inner;
  EXPECT_EQ(filter->Clone(&clone), E_NOTIMPL);
  EXPECT_EQ(clone, nullptr);
  EXPECT_EQ(filter->CopyTo(std::make_shared<TMemoryIStream>(), 10, nullptr, nullptr), E_NOTIMPL);
}

TEST(BlowfishFilterTest, WholeUnitTransfersNeedNoSeek) {
  const auto inner = std::make_shared<TProbeStream>();
  const auto filter = Filter(inner);
  const QByteArray data = Pattern(4 * 4096);
  quint32 count = 0;
  ASSERT_EQ(filter->Write(data.constData(), 8192, &count), S_OK);
  const int seeksAfterFirst = inner->Seeks;
  ASSERT_EQ(filter->Write(data.constData() + 8192, 8192, &count), S_OK);
  EXPECT_EQ(inner->Seeks, seeksAfterFirst + 1);  // only the size is asked
  filter->Seek(0, STREAM_SEEK_SET, nullptr);
  const int seeksBeforeReads = inner->Seeks;
  QByteArray back(4 * 4096, '\0');
  for (int i = 0; i < 4; ++i) ASSERT_EQ(filter->Read(back.data() + i * 4096, 4096, &count), S_OK);
  EXPECT_EQ(inner->Seeks, seeksBeforeReads);
  EXPECT_EQ(back, data);
}

TEST(BlowfishFilterTest, WritesBeyondTheEndAndSizeChangesReadBackZeros) {
  const auto inner = std::make_shared<TMemoryIStream>();
  const auto filter = Filter(inner);
  WriteAt(filter, 100, "data");
  EXPECT_EQ(inner->Bytes().size(), 104);
  EXPECT_EQ(ReadAt(filter, 0, 200), QByteArray(100, '\0') + "data");

  // Consecutive writes place their data one after the other.
  filter->Seek(100, STREAM_SEEK_SET, nullptr);
  const QByteArray data = Pattern(300);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(filter->Write(data.constData() + i * 100, 100, nullptr), S_OK);
  EXPECT_EQ(ReadAt(filter, 100, 300), data);

  // Growing across units and shrinking into a unit keep every byte that stays.
  ASSERT_EQ(filter->SetSize(9000), S_OK);
  EXPECT_EQ(ReadAt(filter, 0, 10000), QByteArray(100, '\0') + data + QByteArray(8600, '\0'));
  ASSERT_EQ(filter->SetSize(203), S_OK);
  EXPECT_EQ(ReadAt(filter, 0, 10000), QByteArray(100, '\0') + data.left(103));
  EXPECT_EQ(ReadAt(Filter(inner), 0, 10000), QByteArray(100, '\0') + data.left(103));
}

TEST(BlowfishFilterTest, RandomReadsWritesSeeksAndSizesMatchAPlainShadow) {
  std::mt19937 random(20261214);
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  const auto inner = std::make_shared<TMemoryIStream>();
  IStreamPtr filter = Filter(inner);
  QByteArray shadow;
  for (int step = 0; step < 1500; ++step) {
    SCOPED_TRACE(step);
    // Positions near unit and block edges, and anywhere.
    const int edge = pick(0, 5) * 4096 + pick(-9, 9);
    const int position = std::max(0, pick(0, 1) ? edge : pick(0, 5 * 4096));
    const int length = pick(0, 3) == 0 ? pick(0, 9) : pick(0, 9000);
    switch (pick(0, 9)) {
      case 0:
      case 1:
      case 2:
      case 3: {
        const QByteArray data = Pattern(length, step);
        WriteAt(filter, position, data);
        if (length > 0 && shadow.size() < position + length) shadow.resize(position + length, '\0');
        shadow.replace(position, length, data);
        break;
      }
      case 4:
      case 5:
      case 6:
        ASSERT_EQ(ReadAt(filter, position, length), shadow.mid(position, length));
        break;
      case 7:
        ASSERT_EQ(filter->SetSize(position), S_OK);
        shadow.resize(position, '\0');
        break;
      case 8: {  // a move from the current position, then a read from there
        quint64 reached = 0;
        ASSERT_EQ(filter->Seek(position, STREAM_SEEK_SET, nullptr), S_OK);
        ASSERT_EQ(filter->Seek(-pick(0, std::min(position, 20)), STREAM_SEEK_CUR, &reached), S_OK);
        QByteArray data(length, '\0');
        quint32 got = 0;
        ASSERT_EQ(filter->Read(data.data(), length, &got), S_OK);
        ASSERT_EQ(data.left(got), shadow.mid(reached, length));
        break;
      }
      default:  // a new filter over the same stored bytes
        filter = Filter(inner);
        break;
    }
    ASSERT_EQ(inner->Bytes().size(), shadow.size());
  }
  EXPECT_EQ(ReadAt(Filter(inner), 0, shadow.size() + 10), shadow);
}

TEST(BlowfishFilterTest, ErrorsOfSettingsKeysAndTheInnerStream) {
  // No pass phrase setting: the stream cannot be opened.
  EXPECT_THROW(Filter(std::make_shared<TMemoryIStream>(), Settings(QString())), EIniNotExists);

  // An empty one (the settings store keeps no empty values, other callers may pass
  // one): nothing is stored under a guessable key.
  TBlowfishCipher keyless{QString()};
  quint8 byte = 'x';
  keyless.EncipherUnit(&byte, &byte, 0);
  EXPECT_THROW(keyless.EncipherUnit(&byte, &byte, 1), ECipherError);
  EXPECT_THROW(keyless.DecipherUnit(&byte, &byte, 1), ECipherError);

  // A failing read is passed on with the whole units before it, not reported as the end.
  const QByteArray data = Pattern(3 * 4096);
  const auto inner = std::make_shared<TProbeStream>();
  WriteAt(Filter(inner), 0, data);
  inner->FailFrom = 5000;
  const auto filter = Filter(inner);
  filter->Seek(0, STREAM_SEEK_SET, nullptr);
  QByteArray back(3 * 4096, '\0');
  quint32 got = 99;
  EXPECT_EQ(filter->Read(back.data(), back.size(), &got), STG_E_READFAULT);
  EXPECT_EQ(got, 4096u);
  EXPECT_EQ(back.left(4096), data.left(4096));
  EXPECT_EQ(filter->Write("x", 1, &got), STG_E_READFAULT);  // its unit's stored bytes cannot be kept
  EXPECT_EQ(got, 0u);
}

class TStubConfigurationManager : public TCountedInterfacedObject, public IConfigurationFileManager {
 public:
  explicit TStubConfigurationManager(const QString& text) : FText(text) {}
  ICommonOptionsPtr LoadConfig(const QString&) override {
    auto options = std::make_shared<TINIOptions>();
    options->SetText(FText);
    return options;
  }
  void SaveConfig(const ICommonOptionsPtr&) override {}

 private:
  QString FText;
};

TEST(BlowfishFilterLocalTest, AFileWrittenIntoAFilteredFolderIsStoredEnciphered) {
  TTempFolder temp;
  const IFileSystemManagerPtr manager = TestFileSystemManager();
  RegisterCryptoFilters();
  manager->SetConfigurationFileManager(std::make_shared<TStubConfigurationManager>(
      "[Filters/List]\nSecret=1\n[Filters/Paths/Secret]\nPath=" + temp.Path() +
      "\nTypes=Crypt\n[Filters/Types/Crypt]\nType=TBlowfishCryptoFilterStream\nPassword=password\n"));
  manager->Personalize();
  const QByteArray data = Pattern(70000);
  const auto folder = Supports<ICommonFolderFSItem>(manager->GetItemByFullName(temp.Path()));
  WriteAll(folder->CreateFileStreamByShortName(QStringLiteral("f")), data);

  const QByteArray stored = ReadLocalFile(temp.Child(QStringLiteral("f")));
  EXPECT_EQ(stored.size(), data.size());
  EXPECT_NE(stored.left(4096), data.left(4096));
  EXPECT_EQ(ReadAll(Supports<ICommonFileFSItem>(folder->GetItemByShortName("f"))->GetStream(false)), data);

  manager->SetConfigurationFileManager(std::make_shared<TStubConfigurationManager>(QString()));
  manager->Personalize();
  manager->SetConfigurationFileManager(nullptr);
  EXPECT_EQ(ReadAll(Supports<ICommonFileFSItem>(folder->GetItemByShortName("f"))->GetStream(false)), stored);
}

}  // namespace
