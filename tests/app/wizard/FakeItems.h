#pragma once
// A small in-memory tree of file-system items for the snapshot and copy-list tests:
// folders count their listings, files can be made to fail like a vanished file, and
// a folder can list slowly, reporting each child, until its listing is stopped, and
// tells when a listing starts.

#include "foundation/platform/OSError.h"
#include "vfs/core/FSInterfaces.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class TFakeFile : public TCountedInterfacedObject, public virtual ICommonFileFSItem {
 public:
  TFakeFile(QString AFullName, qint64 ASize) : FFullName(std::move(AFullName)), FSize(ASize) {}
  QString GetShortName() override { return FFullName.mid(FFullName.lastIndexOf(QLatin1Char('/')) + 1); }
  QString GetShortCaption() override { return GetShortName(); }
  QString GetFullName() override { return FFullName; }
  qint64 GetSize() override {
    ++SizeReads;
    if (Fails) throw ELastWin32Error(ENOENT);
    return FSize;
  }
  IStreamPtr GetStream(bool) override { return nullptr; }
  bool Fails = false;
  int SizeReads = 0;

 private:
  QString FFullName;
  qint64 FSize;
};

class TFakeFolder : public TCountedInterfacedObject, public virtual ICommonFolderFSItem {
 public:
  explicit TFakeFolder(QString AFullName) : FFullName(std::move(AFullName)) {}
  QString GetShortName() override {
    const int slash = FFullName.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? FFullName : FFullName.mid(slash + 1);
  }
  QString GetShortCaption() override { return GetShortName(); }
  QString GetFullName() override { return FFullName; }
  ICommonFSItemPtr GetItemByShortName(const QString& AName) override {
    for (const auto& child : Children)
      if (child->GetShortName() == AName) return child;
    return nullptr;
  }
  void FillItemsByMask(const QString&, const QString&, bool, TUTF8NamedInterfaceList& ATarget,
                       const ICommonFSEnumerateItemsProgressPtr& AProgress, bool) override {
    ++Listings;
    if (OnList) OnList();
    if (FailWith) throw ELastWin32Error(FailWith);
    if (AProgress) AProgress->OnScanProgress(FFullName);
    do {
      for (const auto& child : Children) {
        if (AProgress) AProgress->OnScanProgress(child->GetFullName());
        ATarget.Add(child->GetShortName(), child);
        if (SlowMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(SlowMs));
      }
    } while (Endless && AProgress);
  }
  bool SetLastDateTimeGMTOfItem(const QString&, TDateTime) override { return false; }
  bool CreateFolderByShortName(const QString&) override { return false; }
  IStreamPtr CreateFileStreamByShortName(const QString&) override { return nullptr; }

  std::shared_ptr<TFakeFolder> AddFolder(const QString& AName) {
    auto folder = std::make_shared<TFakeFolder>(FFullName + QLatin1Char('/') + AName);
    Children.push_back(folder);
    return folder;
  }
  std::shared_ptr<TFakeFile> AddFile(const QString& AName, qint64 ASize) {
    auto file = std::make_shared<TFakeFile>(FFullName + QLatin1Char('/') + AName, ASize);
    Children.push_back(file);
    return file;
  }

  std::vector<ICommonFSItemPtr> Children;
  std::atomic<int> Listings{0};
  int SlowMs = 0;
  // The listing fails with this errno.
  int FailWith = 0;
  // Lists its children over and over until the progress stops it.
  bool Endless = false;
  // Called as a listing starts, on the listing's thread.
  std::function<void()> OnList;

 private:
  QString FFullName;
};
