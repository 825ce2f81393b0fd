#pragma once
// Base classes of the items a remote file system hands out: containers (the common
// base of roots, hosts and folders), folders, files, and a stream over an inner
// stream. They fix names, parent links, the three GMT times loaded on first use,
// the deleted flag and the column set of folder listings.
//
// Ownership: parent links are weak (a child never keeps its parent alive), but every
// folder, file and stream holds its host strongly, so an item handed to a copy keeps
// working when the host lists are rebuilt under it. A host's top-level cache holds
// items that hold the host: the host list breaks that cycle with ReleaseCaches when
// it drops a host.

#include "remotefs/core/RemoteInterfaces.h"

#include "foundation/rtl/DateTime.h"
#include "vfs/core/ListingColumns.h"

#include <QString>

#include <memory>

class TCustomRemoteHost;
class TCustomRemoteFileSystem;

class TCustomRemoteContainer : public TCountedInterfacedObject,
                               public virtual ICommandMenu,
                               public virtual ICommonFSColumnData,
                               public virtual ICommonFSChild,
                               public virtual ICustomRemoteContainerItem,
                               public virtual ICustomRemoteFSCommonItem {
 public:
  // With a parent the full name is the parent's full name joined with the short name
  // by the parent's file system; without one it is the short name.
  TCustomRemoteContainer(const std::shared_ptr<TCustomRemoteContainer>& parent, const QString& shortName);

  QString GetShortName() override { return FShortName; }
  QString GetShortCaption() override { return FShortCaption; }
  QString GetFullName() override { return FFullName; }
  ICommonContainerFSItemPtr GetParent() override;
  // The parent's file system, or the parent itself when it is one; raises
  // "No FileSystem found" otherwise.
  ICommonFileSystemPtr GetFileSystem() override;
  void ShowDefaultPopupMenu(const std::vector<IInterfacePtr>& items, const IInterfacePtr& contextMenu) override {}

  // Copies names and the parent link into the target (which must be given).
  virtual std::shared_ptr<TCustomRemoteContainer> CloneNoCache(const std::shared_ptr<TCustomRemoteContainer>& target);
  std::shared_ptr<TCustomRemoteContainer> ParentObject() const { return FParentFolder.lock(); }

 protected:
  QString FFullName;
  QString FShortName;
  QString FShortCaption;
  std::weak_ptr<TCustomRemoteContainer> FParentFolder;
  // Filled by concrete items when they look their parent up; weak like every parent link.
  std::weak_ptr<ICommonContainerFSItem> FParentContainerItem;
};

// The four columns of a folder listing (Title, Modified, Type, Size), with the remote
// file systems' own caption texts.
class TRemoteListingColumns {
 public:
  static qint32 Count() { return ListingColumns::kCount; }
  static IColumnDetailsPtr Column(qint32 index) {
    return ListingColumns::Column(QStringLiteral("CustomRemoteFileSystem"), index);
  }
  static QString Value(qint32 index, const ICommonFSItemPtr& item) { return ListingColumns::Value(index, item); }
  static qint32 Compare(qint32 index, const ICommonFSItemPtr& item1, const ICommonFSItemPtr& item2) {
    return ListingColumns::Compare(index, item1, item2);
  }
  static qint32 ImageIndex(bool large, const ICommonFSItemPtr& item) {
    return ListingColumns::ImageIndex(large, item);
  }
};

class TCustomRemoteFolder : public TCustomRemoteContainer,
                            public virtual ICommonFSElement,
                            public virtual ICustomRemoteFolderFSItem {
 public:
  TCustomRemoteFolder(const std::shared_ptr<TCustomRemoteContainer>& parent,
                      const std::shared_ptr<TCustomRemoteHost>& host, const QString& shortName);

  // Loads the three times through GetGMTTimes while the update time is 0.
  TDateTime GetUpdateDateTimeGMT() override;
  TDateTime GetUpdateDateTimeLocal() override;
  bool IsSuccessfullyDeleted() override { return FDeleted; }

  qint32 GetColumnCount() override { return TRemoteListingColumns::Count(); }
  IColumnDetailsPtr GetColumnByIndex(qint32 index) override { return TRemoteListingColumns::Column(index); }
  QString GetColumnValueByIndex(qint32 index, const ICommonFSItemPtr& item) override {
    return TRemoteListingColumns::Value(index, item);
  }
  qint32 CompareItemsByColumIndex(qint32 index, const ICommonFSItemPtr& item1,
                                  const ICommonFSItemPtr& item2) override {
    return TRemoteListingColumns::Compare(index, item1, item2);
  }
  qint32 GetColumnImageIndex(bool large, const ICommonFSItemPtr& item) override {
    return TRemoteListingColumns::ImageIndex(large, item);
  }

  const std::shared_ptr<TCustomRemoteHost>& HostInFolder() const { return FHostInFolder; }

 protected:
  std::shared_ptr<TCustomRemoteHost> FHostInFolder;
  bool FDeleted = false;
  bool FRenamed = false;
  TDateTime FUpdateTimeGMT = 0;
  TDateTime FCreateTimeGMT = 0;
  TDateTime FLastAccessTimeGMT = 0;
};

class TCustomRemoteFile : public TCountedInterfacedObject,
                          public virtual ICommandDefault,
                          public virtual ICommonFSElement,
                          public virtual ICommonFileFSItem,
                          public virtual ICustomRemoteFileFSItem,
                          public virtual ICustomRemoteFSCommonItem {
 public:
  // The parent is a host or a folder; the file keeps that host alive.
  TCustomRemoteFile(const std::shared_ptr<TCustomRemoteContainer>& parent, const QString& shortName);

  QString GetShortName() override { return FShortName; }
  QString GetShortCaption() override { return FShortCaption; }
  TDateTime GetUpdateDateTimeGMT() override;
  TDateTime GetUpdateDateTimeLocal() override;
  bool IsSuccessfullyDeleted() override { return FDeleted; }
  void Execute() override {}

  std::shared_ptr<TCustomRemoteContainer> ParentObject() const { return FParent.lock(); }
  const std::shared_ptr<TCustomRemoteHost>& RemoteHost() const { return FRemoteHost; }

 protected:
  QString FShortName;
  QString FShortCaption;
  bool FDeleted = false;
  bool FRenamed = false;
  std::weak_ptr<TCustomRemoteContainer> FParent;
  std::shared_ptr<TCustomRemoteHost> FRemoteHost;
  // -1 until read.
  qint64 FSize = -1;
  TDateTime FUpdateTimeGMT = 0;
  TDateTime FCreateTimeGMT = 0;
  TDateTime FLastAccessTimeGMT = 0;
};

// An IStream over an inner stream that the concrete class opens (OpenInnerStream,
// CreateNewStream). Errors of the inner stream pass to the caller as exceptions.
class TCustomRemoteStream : public TCountedInterfacedObject, public ICustomRemoteStream {
 public:
  TCustomRemoteStream(const std::shared_ptr<TCustomRemoteHost>& host, const QString& path, bool writeMode);

  HRESULT Read(void* pv, quint32 cb, quint32* pcbRead) override;
  HRESULT Write(const void* pv, quint32 cb, quint32* pcbWritten) override;
  HRESULT Seek(qint64 dlibMove, quint32 dwOrigin, quint64* plibNewPosition) override;
  HRESULT SetSize(quint64 libNewSize) override;
  HRESULT CopyTo(const IStreamPtr&, quint64, quint64*, quint64*) override { return E_NOTIMPL; }
  HRESULT Commit(quint32) override { return S_OK; }
  HRESULT Revert() override { return E_NOTIMPL; }
  HRESULT LockRegion(quint64, quint64, quint32) override { return E_NOTIMPL; }
  HRESULT UnlockRegion(quint64, quint64, quint32) override { return E_NOTIMPL; }
  HRESULT Stat(STATSTG*, quint32) override { return E_NOTIMPL; }
  HRESULT Clone(IStreamPtr* ppstm) override;

 protected:
  // Raises when no inner stream was opened yet.
  IStream& Inner();

  QString FPath;
  bool FWriteMode;
  IStreamPtr FInnerStream;
  std::shared_ptr<TCustomRemoteHost> FHost;
};
