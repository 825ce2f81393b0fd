#pragma once
// Copies a folder tree between file systems through their items and streams, the way
// a copy reaches any file system, and takes byte-exact snapshots of local trees.

#include "tests/remotefs/ftp/FtpTestSupport.h"
#include "tests/support/TestFiles.h"

#include "vfs/core/FileSystemManager.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>

inline void CopyTree(const ICommonContainerFSItemPtr& source, const ICommonFolderFSItemPtr& target) {
  TUTF8NamedInterfaceList children;
  source->FillItemsByMask(QString(), QString(), false, children, nullptr, true);
  for (int i = 0; i < children.GetCount(); ++i) {
    const QString name = children.GetItem(i);
    const auto item = std::dynamic_pointer_cast<ICommonFSItem>(children.GetInterface(i));
    if (const auto folder = Supports<ICommonContainerFSItem>(item)) {
      ASSERT_TRUE(target->CreateFolderByShortName(name) || target->GetItemByShortName(name))
          << name.toStdString();
      const auto made = Supports<ICommonFolderFSItem>(target->GetItemByShortName(name));
      ASSERT_TRUE(made) << name.toStdString();
      CopyTree(folder, made);
    } else if (const auto file = Supports<ICommonFileFSItem>(item)) {
      const IStreamPtr in = file->GetStream(false);
      const IStreamPtr out = target->CreateFileStreamByShortName(name);
      ASSERT_TRUE(in && out) << name.toStdString();
      QByteArray buffer(65536, '\0');
      for (;;) {
        // The local stream answers a short read at the end with a failure code; the
        // count tells the end, and the byte-exact comparison tells the rest.
        quint32 got = 0;
        in->Read(buffer.data(), static_cast<quint32>(buffer.size()), &got);
        quint32 written = 0;
        if (got) {
          ASSERT_EQ(out->Write(buffer.constData(), got, &written), S_OK);
        }
        if (got < static_cast<quint32>(buffer.size())) break;
      }
      // A written stream is committed before release: a failed upload is an error here.
      ASSERT_EQ(out->Commit(STGC_DEFAULT), S_OK);
    }
  }
}

// Every file and folder under the root by relative path; folders read "<dir>".
inline QMap<QString, QByteArray> Snapshot(const QString& root) {
  QMap<QString, QByteArray> files;
  QDirIterator it(root, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile f(path);
    files.insert(path.mid(root.size()), QFileInfo(path).isDir()
                                            ? QByteArray("<dir>")
                                            : (f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray()));
  }
  return files;
}

// Writes the file, making its folders.
inline void WriteTreeFile(const QString& path, const QByteArray& bytes) { TestFiles::Write(path, bytes); }

// A small tree with what trips copies: a 1 MiB file, CR LF and lone LF and CR bytes,
// an empty file, names with blanks (also at either end), a dot file deep down, an empty folder.
inline void LayOutTree(const QString& tree) {
  QByteArray big(1 << 20, '\0');
  for (int i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 31) ^ (i >> 9));
  WriteTreeFile(tree + "/big.bin", big);
  WriteTreeFile(tree + "/text.txt", "one\r\ntwo\nthree\r");
  WriteTreeFile(tree + "/empty", QByteArray());
  WriteTreeFile(tree + "/with blank/inner file.dat", QByteArray(70000, 'q'));
  WriteTreeFile(tree + "/with blank/deeper/.hidden", "h");
  WriteTreeFile(tree + "/ leading and trailing blanks ", "b");
  QDir().mkpath(tree + "/empty folder");
}

// Points the one FTP root of this process at a single endpoint.
inline void ConfigureFtpEndpoint(const std::shared_ptr<TFTPFSFileSystem>& root, const QString& keys) {
  WriteTreeFile(root->GetOptionsFileName(), ("[EndPoints]\nA=A\n[EndPoint/A]\n" + keys).toUtf8());
  root->Personalize();
}

// Copies the server's folder <base>/tree to the local folder and that back into the
// server's <base>/back; both must match the tree laid out locally at `tree`, and what
// arrived back at `back`.
inline void CopyTreeOutAndBack(const QString& base, const QString& local, const QString& tree,
                               const QString& back) {
  const auto manager = FileSystemManager();
  const auto source = Supports<ICommonContainerFSItem>(manager->GetItemByFullName(base + "/tree"));
  const auto localTarget = Supports<ICommonFolderFSItem>(manager->GetItemByFullName(local));
  ASSERT_TRUE(source && localTarget);
  CopyTree(source, localTarget);
  EXPECT_EQ(Snapshot(local), Snapshot(tree));

  const auto backTarget = Supports<ICommonFolderFSItem>(manager->GetItemByFullName(base + "/back"));
  ASSERT_TRUE(backTarget);
  CopyTree(Supports<ICommonContainerFSItem>(manager->GetItemByFullName(local)), backTarget);
  EXPECT_EQ(Snapshot(back), Snapshot(tree));
}
