#pragma once
// Helpers shared by the file-system tests: a process-wide manager with the file
// systems registered once, temporary folders, and whole-stream reads and writes.

#include "vfs/core/FSInterfaces.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// The global manager with the program's file systems registered (once per process).
IFileSystemManagerPtr TestFileSystemManager();

// A fresh folder below the system temp folder, removed with everything in it.
class TTempFolder {
 public:
  TTempFolder();
  ~TTempFolder();
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;
  const QString& Path() const { return FPath; }
  QString Child(const QString& name) const { return FPath + u'/' + name; }

 private:
  QString FPath;
};

// Whole-file helpers over the path codec.
void WriteLocalFile(const QString& path, const QByteArray& data);
QByteArray ReadLocalFile(const QString& path);
bool LocalExists(const QString& path);

// Stream helpers: every byte or a test failure.
void WriteAll(const IStreamPtr& stream, const QByteArray& data);
QByteArray ReadAll(const IStreamPtr& stream);

// The (name, item) pairs of a listing.
std::vector<std::pair<QString, ICommonFSItemPtr>> Entries(const TUTF8NamedInterfaceList& list);
QStringList Names(const TUTF8NamedInterfaceList& list);

// Records what a listing reports; may raise after a number of calls.
class TRecordingProgress : public TCountedInterfacedObject, public ICommonFSEnumerateItemsProgress {
 public:
  explicit TRecordingProgress(int raiseAfter = -1) : FRaiseAfter(raiseAfter) {}
  void OnScanProgress(const QString& text) override;
  QStringList Texts;

 private:
  int FRaiseAfter;
};

// The same object, whichever interface it was reached through.
const void* Identity(const IInterfacePtr& object);
