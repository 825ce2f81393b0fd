// A folder tree goes to the online storage and back through the file-system interfaces,
// byte for byte, the way a copy of virtual items walks it: listings, new folders, new
// file streams written in blocks, and reads.
#include "tests/remotefs/quillmere/QuillmereTestSupport.h"


#include "vfs/core/FileSystemManager.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

namespace {

class QuillmereCopyTest : public QuillmereTest {
 protected:
  void WriteLocal(const QString& ARel, const QByteArray& AData) {
    const QString path = FWork.path() + "/" + ARel;
    QDir().mkpath(path.left(path.lastIndexOf('/')));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(AData);
  }
  // Relative path -> bytes of every file below the folder.
  static QMap<QString, QByteArray> Tree(const QString& ARoot) {
    QMap<QString, QByteArray> result;
    QDirIterator it(ARoot, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      QFile f(path);
      f.open(QIODevice::ReadOnly);
      result.insert(path.mid(ARoot.size()), f.readAll());
    }
    return result;
  }

  QTemporaryDir FWork;
};

// Copies the container's children into the folder, recursively; partial writes are
// continued where the server stopped.
void CopyTree(const ICommonContainerFSItemPtr& ASource, const ICommonFolderFSItemPtr& ATarget) {
  TUTF8NamedInterfaceList list;
  ASource->FillItemsByMask(QString(), QString(), false, list, nullptr, true);
  for (int i = 0; i < list.GetCount(); ++i) {
    const auto item = std::dynamic_pointer_cast<ICommonFSItem>(list.GetInterface(i));
    const QString name = item->GetShortName();
    if (const auto file = Supports<ICommonFileFSItem>(item)) {
      const IStreamPtr in = file->GetStream(false);
      const IStreamPtr out = ATarget->CreateFileStreamByShortName(name);
      std::vector<char> buffer(1 << 20);
      for (;;) {
        quint32 got = 0;
        // Local streams answer a short read at the end with a failure code and the count.
        in->Read(buffer.data(), quint32(buffer.size()), &got);
        if (got == 0) break;
        for (quint32 done = 0; done < got;) {
          quint32 put = 0;
          OleCheck(out->Write(buffer.data() + done, got - done, &put));
          ASSERT_GT(put, 0u);
          done += put;
        }
      }
    } else if (const auto folder = Supports<ICommonContainerFSItem>(item)) {
      ATarget->CreateFolderByShortName(name);
      const auto made = Supports<ICommonFolderFSItem>(ATarget->GetItemByShortName(name));
      ASSERT_TRUE(made) << name.toStdString();
      CopyTree(folder, made);
    }
  }
}

ICommonFolderFSItemPtr LocalFolder(const QString& APath) {
  QDir().mkpath(APath);
  return Supports<ICommonFolderFSItem>(FileSystemManager()->GetItemByFullName(APath));
}

TEST_F(QuillmereCopyTest, FolderTreeRoundTripsThroughTheOnlineStorage) {
  WriteLocal("src/tree/a.txt", "alpha");
  WriteLocal("src/tree/empty.bin", "");
  WriteLocal("src/tree/sub/big.bin", PatternBytes(3 * 1024 * 1024 + 17, 1));
  WriteLocal("src/tree/sub/deeper/c d.txt", "with a blank");
  MakeFolder("up");

  // Small blocks from the server: the writer has to go on where each upload stopped.
  Peer().SetModes({{"partial_upload", 300000}, {"compress", "always"}});
  const auto up = Supports<ICommonFolderFSItem>(Item("/up"));
  ASSERT_TRUE(up);
  CopyTree(Supports<ICommonContainerFSItem>(FileSystemManager()->GetItemByFullName(FWork.path() + "/src")), up);
  EXPECT_EQ(Tree(Peer().StorePath("up/tree")), Tree(FWork.path() + "/src/tree"));

  const auto back = LocalFolder(FWork.path() + "/back");
  ASSERT_TRUE(back);
  CopyTree(Supports<ICommonContainerFSItem>(Item("/up")), back);
  EXPECT_EQ(Tree(FWork.path() + "/back/tree"), Tree(FWork.path() + "/src/tree"));
}

TEST_F(QuillmereCopyTest, HostileListingNamesStayInsideTheTarget) {
  Put("evil/real.txt", "real");
  Peer().SetModes({{"hostile_names", true}});
  const auto target = LocalFolder(FWork.path() + "/in/target");
  CopyTree(Supports<ICommonContainerFSItem>(Item("/evil")), target);
  EXPECT_EQ(Tree(FWork.path() + "/in"), (QMap<QString, QByteArray>{{"/target/real.txt", "real"}}));
  EXPECT_FALSE(QFileInfo::exists(FWork.path() + "/escape"));
  EXPECT_FALSE(QFileInfo::exists(FWork.path() + "/in/escape"));
}

}  // namespace
