/*
 * Gives the file-system tests a common footing: a manager set up once per process, scratch folders
 * that clean up after themselves, and helpers for files, streams and listings. Paths go through
 * PathCodec in both directions, so names that are not valid UTF-8 survive the trip to the disk.
 * The write helpers report trouble as test failures, while the plain read helper returns what it
 * could get.
 */
#include "vfs/support/VfsTestSupport.h"

#include "foundation/rtl/PathCodec.h"
#include "vfs/core/FileSystemManager.h"
#include "vfs/startup/FileSystemsStartup.h"

#include <gtest/gtest.h>

#include <QDir>

#include <cstdlib>
#include <ftw.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

IFileSystemManagerPtr TestFileSystemManager() {
  // Tests may ask for the manager in any order. If the setup throws, the flag stays unset and the
  // next call tries again.
  static std::once_flag once;
  std::call_once(once, [] { InitializeFileSystemManager(); });
  return FileSystemManager();
}

TTempFolder::TTempFolder() {
  // mkdtemp overwrites the X's in place, so it needs this writable buffer, and the returned
  // pointer is into it.
  QByteArray pattern = QDir::tempPath().toUtf8() + "/sf-vfs-XXXXXX";
  const char* made = ::mkdtemp(pattern.data());
  if (!made) throw std::runtime_error("mkdtemp failed");
  FPath = PathCodec::Decode(QByteArray(made));
}

namespace {
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  // Make read-only folders removable again before going in.
  ::chmod(path, 0700);
  ::remove(path);
  // Zero keeps the walk going, so one entry that cannot be removed does not stop the rest.
  return 0;
}
int OpenUp(const char* path, const struct stat* st, int flag, struct FTW*) {
  // FTW_DNR marks a folder that could not be read. Only folders are changed here.
  if (flag == FTW_D || flag == FTW_DNR) ::chmod(path, 0700);
  return 0;
}
}  // namespace

// Two walks are needed: the first opens up the folders, the second removes contents before their
// folder (FTW_DEPTH). FTW_PHYS reports links themselves and does not walk into their targets.
TTempFolder::~TTempFolder() {
  const QByteArray native = PathCodec::Encode(FPath);
  ::nftw(native.constData(), OpenUp, 16, FTW_PHYS);
  ::nftw(native.constData(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void WriteLocalFile(const QString& path, const QByteArray& data) {
  FILE* f = ::fopen(PathCodec::Encode(path).constData(), "wb");
  // An ASSERT leaves only this helper. The calling test goes on, marked as failed.
  ASSERT_NE(f, nullptr) << path.toStdString();
  if (!data.isEmpty()) {
    ASSERT_EQ(::fwrite(data.constData(), 1, data.size(), f), static_cast<size_t>(data.size()));
  }
  ::fclose(f);
}

QByteArray ReadLocalFile(const QString& path) {
  QByteArray result;
  FILE* f = ::fopen(PathCodec::Encode(path).constData(), "rb");
  // A file that cannot be opened reads as empty, so only LocalExists tells a missing file from an
  // empty one.
  if (!f) return result;
  char buffer[65536];
  size_t n;
  while ((n = ::fread(buffer, 1, sizeof buffer, f)) > 0) result.append(buffer, static_cast<qsizetype>(n));
  ::fclose(f);
  return result;
}

bool LocalExists(const QString& path) {
  struct stat st;
  // lstat looks at the link itself, so a link with a missing target still counts as existing.
  return ::lstat(PathCodec::Encode(path).constData(), &st) == 0;
}

void WriteAll(const IStreamPtr& stream, const QByteArray& data) {
  quint32 written = 0;
  EXPECT_EQ(stream->Write(data.constData(), static_cast<quint32>(data.size()), &written), S_OK);
  EXPECT_EQ(written, static_cast<quint32>(data.size()));
}

QByteArray ReadAll(const IStreamPtr& stream) {
  QByteArray result;
  char buffer[4096];
  for (;;) {
    quint32 got = 0;
    const HRESULT hr = stream->Read(buffer, sizeof buffer, &got);
    result.append(buffer, got);
    // The bytes received are kept before the result is judged. A stream of exactly 4096 bytes
    // takes a second read, which returns none and ends the loop.
    if (hr != S_OK || got < sizeof buffer) break;
  }
  return result;
}

// An object that is no ICommonFSItem gives a null pointer but keeps its place, so positions match
// the list.
std::vector<std::pair<QString, ICommonFSItemPtr>> Entries(const TUTF8NamedInterfaceList& list) {
  std::vector<std::pair<QString, ICommonFSItemPtr>> result;
  for (int i = 0; i < list.GetCount(); ++i)
    result.emplace_back(list.GetItem(i), std::dynamic_pointer_cast<ICommonFSItem>(list.GetInterface(i)));
  return result;
}

QStringList Names(const TUTF8NamedInterfaceList& list) {
  QStringList result;
  for (int i = 0; i < list.GetCount(); ++i) result.append(list.GetItem(i));
  return result;
}

void TRecordingProgress::OnScanProgress(const QString& text) {
  Texts.append(text);
  // The text is stored before the check: with a limit of 2 the third call raises and three texts
  // are recorded. A negative limit never raises.
  if (FRaiseAfter >= 0 && Texts.size() > FRaiseAfter) throw EUserAbort(QStringLiteral("stopped"));
}

const void* Identity(const IInterfacePtr& object) {
  // Casting to void gives the address of the complete object, which is the same from each of its
  // interfaces. Null stays null.
  return dynamic_cast<const void*>(object.get());
}
