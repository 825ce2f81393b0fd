/*
 * Tests a named shared memory that holds one zero-terminated text, and the hand-over of a command
 * line built on it. The first tests cover the size limit, locking, the rule of one mapping per
 * object, and failures to create or open. The last two pass a command between processes: the
 * writer stores the text under a fresh name, passes name and size on as arguments, and the
 * receiver takes the text by them, which also removes it.
 */
#include "foundation/ipc/GlobalShareMem.h"
#include "foundation/rtl/Exceptions.h"

#include "tests/foundation/platform/ProcessTestSupport.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QStringList>

#include <unistd.h>

#include <cstring>

namespace {

// Returns a null string when nothing is thrown, so a comparison with an expected message then
// fails.
QString MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return QString();
}

}  // namespace

TEST(TGlobalShareMem, TextFitsOneByteLessThanTheSize) {
  TScopedRuntimeDir rt;
  TGlobalShareMem mem;
  // Eight bytes hold seven bytes of text and the closing zero.
  mem.CreateNewMapping("Text", 8);
  EXPECT_EQ(mem.MemSize(), 8);
  EXPECT_EQ(mem.MappingName(), "Text");
  ASSERT_NE(mem.MemFileHandle(), nullptr);
  EXPECT_TRUE(mem.Security().HasDescriptor());

  mem.SetAsString("1234567");
  EXPECT_EQ(mem.GetAsString(), "1234567");
  EXPECT_THROW(mem.SetAsString("12345678"), EAssertionFailed);  // refused, not cut
  EXPECT_EQ(mem.GetAsString(), "1234567");

  mem.SetAsString("");
  EXPECT_EQ(mem.GetAsString(), "");
  auto* bytes = static_cast<const char*>(mem.LockMem());
  EXPECT_EQ(bytes[0], 0);
  // The seven bytes compared are the six old digits at 1 to 6 and the old closing zero at 7.
  EXPECT_EQ(std::memcmp(bytes + 1, "234567", 7), 0);  // what follows the zero is left
  EXPECT_EQ(mem.Buffer(), bytes);
  // Locks do not nest: a second one is refused while the first is held.
  EXPECT_THROW(mem.LockMem(), EAssertionFailed);
  mem.UnLockMem();
  EXPECT_EQ(mem.Buffer(), nullptr);

  mem.SetAsWideString(QString::fromUtf8("Grüße"));  // 7 UTF-8 bytes
  EXPECT_EQ(mem.GetAsWideString(), QString::fromUtf8("Grüße"));
  // The limit counts UTF-8 bytes, not characters: these six letters take 8 bytes and leave no room
  // for the zero.
  EXPECT_THROW(mem.SetAsWideString(QString::fromUtf8("Grüßen")), EAssertionFailed);
}

TEST(TGlobalShareMem, OneMappingAtATime) {
  TScopedRuntimeDir rt;
  TGlobalShareMem mem;
  mem.CreateNewMapping("First", 16);
  mem.SetAsString("kept");
  EXPECT_EQ(MessageOf([&] { mem.CreateNewMapping("Second", 16); }), "File Mapping already assigned");
  EXPECT_EQ(MessageOf([&] { mem.OpenExistingMapping("First", 16); }), "File Mapping already assigned");
  EXPECT_EQ(mem.MappingName(), "First");
  EXPECT_EQ(mem.GetAsString(), "kept");

  // Closed while still locked on purpose: CloseMapping must also drop the lock and clear Buffer.
  mem.LockMem();
  mem.CloseMapping();
  EXPECT_EQ(mem.MemSize(), 0);
  EXPECT_TRUE(mem.MappingName().isEmpty());
  EXPECT_EQ(mem.MemFileHandle(), nullptr);
  EXPECT_EQ(mem.Buffer(), nullptr);
  mem.CloseMapping();  // nothing held: nothing done

  for (const auto& call :
       std::initializer_list<std::function<void()>>{[&] { mem.GetAsString(); }, [&] { mem.SetAsString("x"); },
                                                    [&] { mem.LockMem(); }, [&] { mem.UnLockMem(); }})
    EXPECT_THROW(call(), EAssertionFailed);

  TGlobalShareMem other;
  other.CreateNewMapping("First", 16);  // the live one of that name
  mem.OpenExistingMapping("First", 16);
  // Nothing was written through `other`, so this is the text stored before CloseMapping.
  EXPECT_EQ(mem.GetAsString(), "kept");
}

TEST(TGlobalShareMem, FailuresToCreateOrOpen) {
  TScopedRuntimeDir rt;
  TGlobalShareMem mem;
  EXPECT_THROW(mem.OpenExistingMapping("NobodyHoldsThis", 16), EOSError);
  EXPECT_EQ(mem.MemFileHandle(), nullptr);
  // The message names the size even when the name is what was refused. Reusing `mem` also shows
  // that a failed attempt assigns nothing, or the next one would report "already assigned".
  for (auto [name, size] : {std::pair<QString, int>{"a/b", 10}, {"..", 10}, {"Ok", 0}, {"Ok", -5}})
    EXPECT_EQ(MessageOf([&] { mem.CreateNewMapping(name, size); }),
              QStringLiteral("File Mapping creation (size %1 bytes) failed.").arg(size));
  EXPECT_EQ(mem.MemFileHandle(), nullptr);
}

TEST(TGlobalShareMem, SizeFromOutsideIsCheckedBeforeMapping) {
  TScopedRuntimeDir rt;
  TGlobalShareMem writer;
  writer.CreateNewMapping("Sized", 6);
  writer.SetAsString("hello");
  // The real size is 6, so 7 is the smallest excess. Opening accepts any of these sizes; the check
  // comes when the memory is accessed.
  for (int size : {7, 1 << 30, 0, -1}) {
    TGlobalShareMem reader;
    reader.OpenExistingMapping("Sized", size);  // kept as given
    EXPECT_EQ(reader.MemSize(), size);
    EXPECT_THROW(reader.GetAsString(), EAssertionFailed) << size;
    EXPECT_THROW(reader.LockMem(), EAssertionFailed) << size;
  }
  TGlobalShareMem shorter;
  shorter.OpenExistingMapping("Sized", 3);
  EXPECT_EQ(shorter.GetAsString(), "hel");  // at most MemSize bytes
}

TEST(CommandHandOver, ReachesTheMainProgramAfterTheWriterExits) {
  TScopedRuntimeDir rt;
  const QString command = QString::fromUtf8("Cmd=DoCopy,Source=/m/Grüße,Target=/t");
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t writer = ForkChild([&] {
    auto mem = StartHandOver(command, 2);
    QByteArray args = HandOverArguments(*mem).toUtf8();
    return write(out[1], args.constData(), args.size()) == args.size() ? 0 : 2;
  });
  // The writer has exited before its arguments are read, so the mapping must outlive the process
  // that made it. The pipe keeps the bytes because this process still holds the read end.
  ASSERT_EQ(WaitChild(writer), 0);
  // Zero-filled and read one byte short of its size, so the text is always terminated.
  char buffer[256] = {};
  ASSERT_GT(read(out[0], buffer, sizeof buffer - 1), 0);
  close(out[0]);
  close(out[1]);

  const QStringList args = QString::fromUtf8(buffer).split(' ');
  ASSERT_EQ(args.size(), 3);
  EXPECT_EQ(args[0], "Cmd=MemCmd");
  EXPECT_TRUE(QRegularExpression("\\AMemFileName=Mapping\\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\}\\z")
                  .match(args[1])
                  .hasMatch())
      << args[1].toStdString();
  // The size counts UTF-8 bytes: the command has 36 characters but 38 bytes, which gives 41.
  EXPECT_EQ(args[2], QStringLiteral("MemFileSize=%1").arg(command.toUtf8().size() + 3));

  const QString name = args[1].section('=', 1);
  const int size = args[2].section('=', 1).toInt();
  EXPECT_EQ(TakeHandOverText(name, size), command);
  // Read once, then gone.
  EXPECT_THROW(TakeHandOverText(name, size), EOSError);
}

TEST(CommandHandOver, TakesOnlyHandOverNames) {
  TScopedRuntimeDir rt;
  TGlobalShareMem channel;
  // This mapping really exists, so its refusal below must come from the form of the name and not
  // from a failed open.
  channel.CreateNewMapping("ServerInstructionsX", 16);
  for (const QString& name : {QString("ServerInstructionsX"), QString("Mapping{../../x}"),
                              QString("mapping{00000000-0000-0000-0000-000000000000}"), QString()})
    EXPECT_THROW(TakeHandOverText(name, 16), ECheckError) << name.toStdString();
  // Taking a text removes it, so this shows that the refused call left the mapping in place.
  EXPECT_NO_THROW(TGlobalShareMem().OpenExistingMapping("ServerInstructionsX", 16));

  const QString fresh = NewHandOverMappingName();
  // "Mapping" is 7 characters; the braces, 32 hex digits and 4 hyphens make 38.
  EXPECT_EQ(fresh.size(), 7 + 38);
  EXPECT_NE(fresh, NewHandOverMappingName());
}
