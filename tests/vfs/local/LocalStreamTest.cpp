// The local file stream: open modes, the share lock, refusing what is not a regular
// file, and the answers of each operation, including the failures that must not
// pass for success.
#include <gtest/gtest.h>

#include "fixtures/BadFsMount.h"
#include "vfs/local/LocalStream.h"
#include "vfs/support/VfsTestSupport.h"

#include "foundation/rtl/PathCodec.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The constructor throws when the open fails, so tests wrap this call in EXPECT_THROW. The file
// and its lock last as long as the returned pointer: a stream used within one statement is closed
// at the end of that statement, and a named one holds the file until its scope ends.
IStreamPtr Open(const QString& path, quint32 mode) {
  return std::make_shared<TWindowsStream>(path, mode);
}

// A seek by 0 from the current place moves nothing and hands back the position. If the seek fails,
// the test is marked failed and the answer is 0.
quint64 Position(const IStreamPtr& stream) {
  quint64 position = 0;
  EXPECT_EQ(stream->Seek(0, STREAM_SEEK_CUR, &position), S_OK);
  return position;
}

TEST(LocalStreamTest, OpenModesKeepCreateOrEmptyTheFile) {
  TTempFolder temp;
  const QString path = temp.Child("f");
  EXPECT_THROW(Open(path, fmOpenRead), EFOpenError);
  EXPECT_THROW(Open(path, fmOpenReadWrite), EFOpenError);
  EXPECT_FALSE(LocalExists(path));

  WriteAll(Open(path, fmCreate), "hello world");
  EXPECT_EQ(ReadAll(Open(path, fmOpenRead)), "hello world");
  {
    // The block ends this writer before the create below, which its lock would refuse. Five bytes
    // written over eleven leave " world" standing, so opening for read and write does not empty
    // the file.
    const IStreamPtr writer = Open(path, fmOpenReadWrite);
    WriteAll(writer, "HELLO");
  }
  EXPECT_EQ(ReadLocalFile(path), "HELLO world");
  Open(path, fmCreate);
  EXPECT_EQ(ReadLocalFile(path), "");
  // Creating a file does not make the folder above it, and the failure carries the create error,
  // not the open error.
  EXPECT_THROW(Open(temp.Child("no/such"), fmCreate), EFCreateError);
}

TEST(LocalStreamTest, ReadersShareButAWriterStandsAlone) {
  TTempFolder temp;
  const QString path = temp.Child("shared");
  WriteLocalFile(path, "contents");
  struct Case {
    quint32 first;
    quint32 second;
    bool opens;
  };
  // Each row is tried with the first stream still open. Two readers are the only pair that may
  // coexist; a create counts as a writer.
  const Case cases[] = {
      {fmOpenRead, fmOpenRead, true},          {fmOpenRead, fmOpenReadWrite, false},
      {fmOpenReadWrite, fmOpenRead, false},    {fmOpenReadWrite, fmOpenReadWrite, false},
      {fmOpenRead, fmCreate, false},           {fmOpenReadWrite, fmCreate, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.first << " then " << c.second);
    // Held to the end of the loop turn, so the second open meets a live lock. Its release there
    // lets the next row start afresh.
    const IStreamPtr first = Open(path, c.first);
    if (c.opens)
      EXPECT_NO_THROW(Open(path, c.second));
    else
      EXPECT_THROW(Open(path, c.second), EStreamError);
    // A refused create never empties the file another stream holds.
    EXPECT_EQ(ReadLocalFile(path), "contents");
  }
  EXPECT_NO_THROW(Open(path, fmOpenReadWrite));  // every lock went with its stream
}

TEST(LocalStreamTest, OnlyRegularFilesOpen) {
  TTempFolder temp;
  const QString fifo = temp.Child("fifo");
  ASSERT_EQ(::mkfifo(PathCodec::Encode(fifo).constData(), 0600), 0);
  // A FIFO without a writer would block an open for reading forever.
  for (quint32 mode : {fmOpenRead, fmOpenReadWrite, fmCreate}) {
    SCOPED_TRACE(mode);
    EXPECT_THROW(Open(fifo, mode), EStreamError);
    // A folder is refused in the same three modes as the FIFO.
    EXPECT_THROW(Open(temp.Path(), mode), EStreamError);
  }
  // The system itself would open these devices, so the refusal has to come from a look at the file
  // type. The error type follows the mode: open error for reading, create error for creating.
  EXPECT_THROW(Open(QStringLiteral("/dev/zero"), fmOpenRead), EFOpenError);
  EXPECT_THROW(Open(QStringLiteral("/dev/null"), fmCreate), EFCreateError);
}

TEST(LocalStreamTest, ReadAndWriteTellShortCounts) {
  TTempFolder temp;
  const QString path = temp.Child("f");
  WriteLocalFile(path, "0123456789");
  const IStreamPtr stream = Open(path, fmOpenRead);
  char buffer[16];
  quint32 got = 0;
  EXPECT_EQ(stream->Read(buffer, 4, &got), S_OK);
  EXPECT_EQ(got, 4u);
  // Only 6 of the 10 bytes are left, so a request for 16 delivers those 6 and still answers
  // E_FAIL. A caller must look at the count even after a failure.
  EXPECT_EQ(stream->Read(buffer, 16, &got), E_FAIL);
  EXPECT_EQ(got, 6u);
  // The count pointer is optional. At the end of the file nothing is read, which is again fewer
  // than asked.
  EXPECT_EQ(stream->Read(buffer, 16, nullptr), E_FAIL);
  // Asking for nothing succeeds even at the end, since 0 of 0 bytes is no short count.
  EXPECT_EQ(stream->Read(buffer, 0, &got), S_OK);
  // The odd starting value shows that a failed write sets the count to 0 and does not leave it
  // untouched.
  quint32 written = 99;
  EXPECT_EQ(stream->Write("x", 1, &written), E_FAIL);  // a reader cannot write
  EXPECT_EQ(written, 0u);
}

TEST(LocalStreamTest, FailedSeekAndSetSizeReportFailureAndKeepThePosition) {
  TTempFolder temp;
  const QString path = temp.Child("f");
  WriteLocalFile(path, "0123456789");
  const IStreamPtr reader = Open(path, fmOpenRead);
  ASSERT_EQ(reader->Seek(3, STREAM_SEEK_SET, nullptr), S_OK);
  quint64 position = 77;
  // From 3, ten back would be -7. The refused seek leaves both the stream's position and the
  // caller's variable, still 77, as they were.
  EXPECT_EQ(reader->Seek(-10, STREAM_SEEK_CUR, &position), E_FAIL);
  EXPECT_EQ(position, 77u);
  // 7 is none of the three seek origins.
  EXPECT_EQ(reader->Seek(0, 7, &position), E_FAIL);
  EXPECT_EQ(Position(reader), 3u);
  // A read-only stream cannot change the length.
  EXPECT_EQ(reader->SetSize(2), E_FAIL);
  EXPECT_EQ(ReadLocalFile(path).size(), 10);
  // 2^63 is one more than a signed 64-bit length can hold.
  EXPECT_EQ(reader->SetSize(quint64(1) << 63), E_FAIL);
}

TEST(LocalStreamTest, SetSizeKeepsThePositionEvenPastTheEnd) {
  TTempFolder temp;
  const QString path = temp.Child("f");
  WriteLocalFile(path, "0123456789");
  const IStreamPtr stream = Open(path, fmOpenReadWrite);
  ASSERT_EQ(stream->Seek(8, STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(stream->SetSize(4), S_OK);
  // The file is now 4 bytes long while the position stays at 8, past its end.
  EXPECT_EQ(Position(stream), 8u);
  EXPECT_EQ(ReadLocalFile(path), "0123");
  ASSERT_EQ(stream->SetSize(6), S_OK);
  // Growing from 4 to 6 adds two zero bytes; the old "45" does not come back. The explicit length
  // is needed because the literal would otherwise end at its first zero byte.
  EXPECT_EQ(ReadLocalFile(path), QByteArray("0123\0\0", 6));
}

TEST(LocalStreamTest, CopyToWritesEveryByteReadEvenWhenTheSourceRunsShort) {
  TTempFolder temp;
  // 4 MiB plus 5 bytes, 4194309 in all: an odd size, so a copy in even-sized blocks must end on a
  // partial one.
  const QByteArray data = QByteArray("abcdefgh").repeated(0x400000 / 8) + "tail!";
  const QString path = temp.Child("src");
  WriteLocalFile(path, data);
  struct Case {
    quint64 count;
    HRESULT result;
    quint64 moved;
  };
  const quint64 size = static_cast<quint64>(data.size());
  // Asking for 100 bytes more than the file has moves all of it and still fails, so the shortfall
  // cannot pass for a full copy.
  const Case cases[] = {{0, S_OK, 0}, {size, S_OK, size}, {size + 100, E_FAIL, size}, {7, S_OK, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    const auto target = std::make_shared<TMemoryIStream>();
    // Starting at 1 makes the zero-byte case prove that both counts are set.
    quint64 read = 1, written = 1;
    EXPECT_EQ(Open(path, fmOpenRead)->CopyTo(target, c.count, &read, &written), c.result);
    EXPECT_EQ(read, c.moved);
    EXPECT_EQ(written, c.moved);
    EXPECT_EQ(target->Bytes(), data.left(static_cast<qsizetype>(c.moved)));
  }
  // A target that refuses to write ends the copy with a failure.
  WriteLocalFile(temp.Child("ro"), "");
  quint64 read = 0, written = 0;
  EXPECT_EQ(Open(path, fmOpenRead)->CopyTo(Open(temp.Child("ro"), fmOpenRead), 10, &read, &written), E_FAIL);
  // The two counts part here: 10 bytes left the source, but the target, opened for reading only,
  // took none.
  EXPECT_EQ(read, 10u);
  EXPECT_EQ(written, 0u);
}

TEST(LocalStreamTest, CloneOfAReaderStartsAtZeroAndAWriterCannotBeClonedOrEmptied) {
  TTempFolder temp;
  const QString path = temp.Child("f");
  WriteLocalFile(path, "abcdef");
  {
    // Reader and clone must be gone before the writer below opens, or their share lock would
    // refuse it.
    const IStreamPtr reader = Open(path, fmOpenRead);
    ASSERT_EQ(reader->Seek(4, STREAM_SEEK_SET, nullptr), S_OK);
    IStreamPtr clone;
    ASSERT_EQ(reader->Clone(&clone), S_OK);
    // The clone has a position of its own and begins at 0, not at the reader's 4; reading it
    // through leaves the reader at 4.
    EXPECT_EQ(ReadAll(clone), "abcdef");
    EXPECT_EQ(Position(reader), 4u);
  }
  const IStreamPtr writer = Open(path, fmOpenReadWrite);
  // Set to a live stream first, so that the null afterwards shows Clone clears its result before
  // it throws.
  IStreamPtr writerClone = writer;
  // The failure arrives as an exception, not as an HRESULT, so a caller that checks only the
  // result code would miss it.
  EXPECT_THROW(writer->Clone(&writerClone), EFOpenError);
  EXPECT_EQ(writerClone, nullptr);
  EXPECT_EQ(ReadLocalFile(path), "abcdef");
}

TEST(LocalStreamTest, StatDescribesTheEntryAndOtherOperationsAnswerTheirCodes) {
  TTempFolder temp;
  const QString path = temp.Child("f");
  WriteLocalFile(path, "12345");
  const IStreamPtr stream = Open(path, fmOpenReadWrite);
  STATSTG named;
  ASSERT_EQ(stream->Stat(&named, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(named.pwcsName, path);
  EXPECT_EQ(named.type, 3u);
  EXPECT_EQ(named.cbSize, 5u);
  EXPECT_NE(named.mtime, 0u);
  STATSTG unnamed;
  ASSERT_EQ(stream->Stat(&unnamed, STATFLAG_NONAME), S_OK);
  EXPECT_TRUE(unnamed.pwcsName.isEmpty());
  EXPECT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
  EXPECT_EQ(Open(temp.Child("f2"), fmCreate)->Commit(STGC_DEFAULT), S_OK);
  EXPECT_EQ(stream->Revert(), E_FAIL);
  // Region locks answer a code of their own, distinct from the E_FAIL of Revert.
  EXPECT_EQ(stream->LockRegion(0, 1, 0), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream->UnlockRegion(0, 1, 0), STG_E_INVALIDFUNCTION);
  // The open file is described, also once its name is gone.
  ASSERT_EQ(::unlink(PathCodec::Encode(path).constData()), 0);
  // A lookup by path would fail now, so the size has to come from the open file.
  ASSERT_EQ(stream->Stat(&named, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(named.cbSize, 5u);
}

TEST(LocalStreamTest, ReadsLoopOverShortRepliesAndStopAtABadBlock) {
  SF_REQUIRE_FUSE();
  BadFsMount fs(
      "file short.bin 65536 seed=3\n"
      "rule short.bin 1000 1400 short=100\n"
      "file bad.bin 65536 seed=4\n"
      "rule bad.bin 8192 12288 errno=EIO\n");
  {
    const IStreamPtr stream = Open(fs.Path("short.bin"), fmOpenRead);
    QByteArray buffer(65536, '\0');
    quint32 got = 0;
    // A short reply in the middle must not be taken for the end of the file: the read goes on
    // until all 65536 bytes are there.
    EXPECT_EQ(stream->Read(buffer.data(), 65536, &got), S_OK);
    EXPECT_EQ(got, 65536u);
    EXPECT_EQ(buffer, BadFsMount::Content(3, 0, 65536));
  }
  const IStreamPtr stream = Open(fs.Path("bad.bin"), fmOpenRead);
  QByteArray buffer(65536, '\0');
  quint32 got = 0;
  EXPECT_EQ(stream->Read(buffer.data(), 65536, &got), E_FAIL);
  // The bad range starts at 8192, so exactly the bytes before it are counted.
  EXPECT_EQ(got, 8192u);
  // CopyTo hands on the good bytes before the bad block, then fails.
  ASSERT_EQ(stream->Seek(4096, STREAM_SEEK_SET, nullptr), S_OK);
  const auto target = std::make_shared<TMemoryIStream>();
  quint64 read = 0, written = 0;
  EXPECT_EQ(stream->CopyTo(target, 65536, &read, &written), E_FAIL);
  // From 4096 up to the bad block at 8192 there are 4096 good bytes.
  EXPECT_EQ(written, 4096u);
  EXPECT_EQ(target->Bytes(), BadFsMount::Content(4, 4096, 4096));
}

TEST(LocalStreamTest, WritersNeverFollowALinkAndOverwriteOpensOnlyTheFileExamined) {
  TTempFolder temp;
  WriteLocalFile(temp.Child("precious"), "keep");
  WriteLocalFile(temp.Child("other"), "other");
  const QByteArray precious = PathCodec::Encode(temp.Child("precious"));
  ASSERT_EQ(::symlink(precious.constData(), PathCodec::Encode(temp.Child("link")).constData()), 0);
  // The target is relative, so it would be made beside the link; the check for "nowhere" below
  // looks there.
  ASSERT_EQ(::symlink("nowhere", PathCodec::Encode(temp.Child("dangling")).constData()), 0);
  for (const char* name : {"link", "dangling"}) {
    for (const quint32 mode : {fmCreate, fmOpenReadWrite, fmOpenWrite}) {
      SCOPED_TRACE(std::string(name) + " mode " + std::to_string(mode));
      // Caught by hand because the exception type depends on the mode, and the message is checked
      // too.
      try {
        TWindowsStream stream(temp.Child(QString::fromUtf8(name)), mode);
        ADD_FAILURE() << "a writer opened through a link";
      } catch (const Exception& e) {  // EFCreateError when creating, EFOpenError otherwise
        EXPECT_TRUE(e.Message().endsWith(QStringLiteral("Not writing through a symbolic link")))
            << e.Message().toStdString();
      }
    }
  }
  EXPECT_EQ(ReadLocalFile(temp.Child("precious")), "keep");
  EXPECT_FALSE(LocalExists(temp.Child("nowhere")));
  // Reading through a link stays possible.
  EXPECT_EQ(ReadAll(std::make_shared<TWindowsStream>(temp.Child("link"), fmOpenRead)), "keep");

  // Device and inode number identify the file that was examined; the overwrite is given both along
  // with the name.
  struct stat st {};
  ASSERT_EQ(::stat(precious.constData(), &st), 0);
  struct Case {
    const char* name;
    int error;  // 0: opens
  };
  // "link" leads to the very file examined and is still refused, as the last name may not be a
  // link. "other" is a regular file with a different inode, hence ESTALE.
  for (const Case& c : {Case{"precious", 0}, Case{"link", ELOOP}, Case{"other", ESTALE}, Case{"missing", ENOENT}}) {
    SCOPED_TRACE(c.name);
    // Cleared so that an error left by an earlier call cannot pass for this one's.
    errno = 0;
    const int fd = LocalFileOps::OpenExistingForOverwrite(temp.Child(QString::fromUtf8(c.name)), st.st_dev, st.st_ino);
    if (c.error == 0) {
      ASSERT_GE(fd, 0);
      EXPECT_EQ(::write(fd, "KEEP", 4), 4);
      ::close(fd);
    } else {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(errno, c.error);
    }
  }
  EXPECT_EQ(ReadLocalFile(temp.Child("precious")), "KEEP");
}

}  // namespace
