// The null file system: a sink that takes every write and a source of endless zeros.
#include <gtest/gtest.h>

#include "foundation/text/LiteTools.h"
#include "vfs/null/NullFileSystem.h"
#include "vfs/support/VfsTestSupport.h"

namespace {

// Asks the shared test manager by prefix and casts the answer to the null file system's own
// interface; the first test checks that the result is not null.
INullFileSystemPtr NullFS() {
  return Supports<INullFileSystem>(TestFileSystemManager()->GetFileSystemByPrefix(QStringLiteral("null://")));
}

TEST(NullFileSystemTest, NamesRouteHereAndResolveToNothing) {
  const auto fs = NullFS();
  ASSERT_TRUE(fs);
  EXPECT_EQ(fs->GetShortName(), QStringLiteral("Null"));
  EXPECT_EQ(fs->GetFullName(), QStringLiteral("Null"));
  EXPECT_EQ(fs->GetDescription(), QStringLiteral("Null File System"));
  // The prefix matches in upper or lower case, with or without a path behind it. The file system
  // is found each time, yet no item is, since nothing is stored under a name.
  for (const char* name : {"null://", "null://a/b.bin", "Null://X", "NULL://"}) {
    EXPECT_EQ(Identity(TestFileSystemManager()->GetFileSystemByPrefix(QString::fromUtf8(name))), Identity(fs)) << name;
    EXPECT_EQ(TestFileSystemManager()->GetItemByFullName(QString::fromUtf8(name)), nullptr) << name;
  }
  EXPECT_FALSE(fs->CreateFolderByRelativePath(nullptr, QStringLiteral("a")));
}

TEST(NullFileSystemTest, MadeFilesAndContainersStandAlone) {
  const auto fs = NullFS();
  // Taken before the file is made, as the lower bound for its times.
  const TDateTime before = GMTNow();
  const auto file = Supports<ICommonFSElement>(fs->CreateNullFile(QStringLiteral("null://dir\\sub/x.bin")));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->GetShortName(), QStringLiteral("x.bin"));
  // Both slash kinds separate parts, and only the last part is kept: "dir\sub" is gone from the
  // full name.
  EXPECT_EQ(file->GetFullName(), QStringLiteral("Null/x.bin"));
  EXPECT_EQ(Supports<ICommonFileFSItem>(file)->GetSize(), 0);
  EXPECT_EQ(file->GetFlags(), 0u);
  TDateTime creation, access, write;
  file->GetGMTTimes(creation, access, write);
  EXPECT_EQ(creation, access);
  // All three times are one value, no earlier than the moment before the file was made.
  EXPECT_EQ(creation, write);
  EXPECT_GE(write, before);
  EXPECT_EQ(Identity(file->GetFileSystem()), Identity(fs));
  EXPECT_TRUE(fs->IsMyItem(file));
  // Flags are not stored: setting 7 answers 0 and leaves 0.
  EXPECT_EQ(file->SetFlags(7, 0), 0u);
  EXPECT_EQ(file->GetFlags(), 0u);
  EXPECT_TRUE(file->Rename(QStringLiteral("y.bin")));
  EXPECT_EQ(file->GetShortCaption(), QStringLiteral("y.bin"));
  EXPECT_TRUE(file->Delete());
  EXPECT_TRUE(file->IsSuccessfullyDeleted());

  const auto container = fs->CreateNullContainer(QStringLiteral("null://a\\b"));
  EXPECT_EQ(container->GetShortName(), QStringLiteral("b"));
  // Unlike a file, a container keeps the full name it was given, while its short name is again the
  // last part.
  EXPECT_EQ(container->GetFullName(), QStringLiteral("null://a\\b"));
  EXPECT_EQ(container->GetItemByShortName(QStringLiteral("b")), nullptr);
  TUTF8NamedInterfaceList list;
  const auto progress = std::make_shared<TRecordingProgress>();
  container->FillItemsByMask(QString(), QString(), true, list, progress, true);
  // Filling adds nothing to the list and reports no text to the progress.
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_TRUE(progress->Texts.isEmpty());
}

TEST(NullFileSystemTest, StreamsGiveZerosAndSwallowWrites) {
  const IStreamPtr stream = NullFS()->CreateNullFile(QStringLiteral("null://z"))->GetStream(true);
  // Far offsets up to 1 TiB read as full blocks, so there is no end to run into, whatever the size
  // is.
  for (quint64 at : {0ull, 5000ull, 1ull << 40}) {
    ASSERT_EQ(stream->Seek(static_cast<qint64>(at), STREAM_SEEK_SET, nullptr), S_OK);
    // Filled with 'x' first, so the zeros must come from the read.
    QByteArray buffer(4096, 'x');
    quint32 got = 0;
    EXPECT_EQ(stream->Read(buffer.data(), 4096, &got), S_OK);
    EXPECT_EQ(got, 4096u);
    EXPECT_EQ(buffer, QByteArray(4096, '\0'));
  }
  quint64 position = 0;
  ASSERT_EQ(stream->Seek(1000, STREAM_SEEK_SET, nullptr), S_OK);
  quint32 written = 0;
  EXPECT_EQ(stream->Write("abc", 3, &written), S_OK);
  EXPECT_EQ(written, 3u);
  ASSERT_EQ(stream->Seek(0, STREAM_SEEK_CUR, &position), S_OK);
  // Three bytes were accepted, yet the position is 1000, not 1003.
  EXPECT_EQ(position, 1000u);  // neither reads nor writes move
  // Seeking grows the size; writing never does.
  ASSERT_EQ(NullFS()->CreateNullFile(QStringLiteral("null://s"))->GetStream(false)->Seek(0, STREAM_SEEK_END, &position), S_OK);
  // A fresh stream has size 0, so its end is its start.
  EXPECT_EQ(position, 0u);
  const IStreamPtr grown = NullFS()->CreateNullFile(QStringLiteral("null://s"))->GetStream(false);
  ASSERT_EQ(grown->Seek(1000, STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(grown->Seek(0, STREAM_SEEK_END, &position), S_OK);
  // The seek to 1000 raised the size to 1000, and that is where the end now lies.
  EXPECT_EQ(position, 1000u);
  IStreamPtr clone;
  ASSERT_EQ(grown->Clone(&clone), S_OK);
  ASSERT_EQ(clone->Seek(0, STREAM_SEEK_CUR, &position), S_OK);
  // The clone takes over the size of 1000 but starts at position 0.
  EXPECT_EQ(position, 0u);
  ASSERT_EQ(clone->Seek(0, STREAM_SEEK_END, &position), S_OK);
  EXPECT_EQ(position, 1000u);

  STATSTG stat;
  // A stray value, to show that the failing Stat still sets the size to 0.
  stat.cbSize = 9;
  EXPECT_EQ(stream->Stat(&stat, STATFLAG_DEFAULT), E_FAIL);
  EXPECT_EQ(stat.cbSize, 0u);
  // Having no end to stop at does not make it a source for CopyTo, which is refused even for 10
  // bytes.
  EXPECT_EQ(stream->CopyTo(std::make_shared<TMemoryIStream>(), 10, nullptr, nullptr), E_FAIL);
  EXPECT_EQ(stream->SetSize(5), S_OK);
  EXPECT_EQ(stream->Commit(0), S_OK);
  // Revert and the region locks succeed here, whereas the local file stream refuses them.
  EXPECT_EQ(stream->Revert(), S_OK);
  EXPECT_EQ(stream->LockRegion(0, 1, 0), S_OK);
  EXPECT_EQ(stream->UnlockRegion(0, 1, 0), S_OK);
}

}  // namespace
