#pragma once
// The RAM file system: a tree of folders and files in memory under "ram://", alive
// for the process and dropped by Dispose. The root holds one folder, "Local"; only
// folders below it accept new folders and files.
//
// Parents own their children; a child knows its parent only weakly, so a child kept
// after Dispose sees no parent instead of a freed one. One lock guards the whole
// tree and the files' bytes, so views may list a folder while a job fills it.

#include "vfs/core/FSInterfaces.h"

#include <QByteArray>
#include <QHash>

#include <mutex>

class IRAMFSItem : public virtual ICommonFSItem {
 public:
  static constexpr const char* IID = "{7DB31E71-341F-432F-89BB-3139604971AB}";
  virtual void SetLastDateTimeGMT(TDateTime value) = 0;
  virtual void SetLastAccessTimeGMT(TDateTime value) = 0;
};
using IRAMFSItemPtr = std::shared_ptr<IRAMFSItem>;

class IRAMFSContainer : public virtual ICommonContainerFSItem {
 public:
  static constexpr const char* IID = "{DAC67729-E6C4-4A64-88BB-E60953C3F446}";
  // Removes exactly that child object (another child of the same name stays).
  virtual void ExcludeItem(const IRAMFSItemPtr& item) = 0;
  virtual void AddItem(const IRAMFSItemPtr& item) = 0;
  virtual void RebuildFullName(const QString& parentFullName) = 0;
};

class IRAMFSFolder : public virtual ICommonFolderFSItem {
 public:
  static constexpr const char* IID = "{C53F4FBA-0238-40ED-8585-09904E695B85}";
};

// The bytes of one RAM file, shared by all its streams.
struct TRAMFileData {
  QByteArray Bytes;
};
using TRAMFileDataPtr = std::shared_ptr<TRAMFileData>;

class IRAMFSFile : public virtual ICommonFileFSItem {
 public:
  static constexpr const char* IID = "{FE61C91B-C269-42A3-83E2-77EFEEA2666F}";
  virtual TRAMFileDataPtr GetInnerStream() = 0;
};
using IRAMFSFilePtr = std::shared_ptr<IRAMFSFile>;

class IRAMFileSystem : public virtual ICommonFileSystem {
 public:
  static constexpr const char* IID = "{C25C3DDA-7EAB-47EB-8CFC-536C30F7E6DF}";
};

class TRAMFSContainer;

class TRAMFSItem : public TCountedInterfacedObject, public virtual ICommonFSChild, public virtual IRAMFSItem {
 public:
  TRAMFSItem(const std::shared_ptr<TRAMFSContainer>& ramParent, const QString& shortName, const QString& shortTitle);
  // False for plain containers, true for folders, files and the file system.
  virtual bool IsPhysicalItem() = 0;
  QString GetShortName() override;
  QString GetShortCaption() override;
  QString GetFullName() override;
  ICommonContainerFSItemPtr GetParent() override;
  ICommonFileSystemPtr GetFileSystem() override;
  void SetLastDateTimeGMT(TDateTime value) override;
  void SetLastAccessTimeGMT(TDateTime value) override;

  // The lock of every RAM tree and its files' bytes (recursive: operations nest).
  static std::recursive_mutex& Lock();

 protected:
  std::shared_ptr<TRAMFSContainer> RAMParent() const { return FRAMParent.lock(); }
  // Checks a new name and takes it: false for a name no child may carry or that
  // another child of the parent already has.
  bool TakeNewName(const QString& newShortName);
  // Element behaviour shared by folders and files.
  TDateTime ElementUpdateLocal() const;
  void ElementGMTTimes(TDateTime& creation, TDateTime& lastAccess, TDateTime& lastWrite) const;
  bool ElementDelete();

  std::weak_ptr<TRAMFSContainer> FRAMParent;
  QString FRAMShortName;
  QString FRAMShortTitle;
  TDateTime FCreateDTGMT = 0;
  TDateTime FUpdateDTGMT = 0;
  TDateTime FLastAccessDTGMT = 0;
  quint32 FFlags = 0;
  bool FDeleted = false;
};

class TRAMFSContainer : public TRAMFSItem,
                        public virtual ICommonFSColumnData,
                        public virtual IRAMFSContainer {
 public:
  TRAMFSContainer(const std::shared_ptr<TRAMFSContainer>& ramParent, const QString& fullName,
                  const QString& shortName, const QString& shortTitle);
  bool IsPhysicalItem() override { return false; }
  QString GetFullName() override;
  // ICommonContainerFSItem
  ICommonFSItemPtr GetItemByShortName(const QString& shortName) override;
  // Containers are always tested against the masks, files only when asked.
  void FillItemsByMask(const QString& includeMask, const QString& excludeMask, bool maskContainers,
                       TUTF8NamedInterfaceList& target, const ICommonFSEnumerateItemsProgressPtr& progress,
                       bool raiseErrors) override;
  // IRAMFSContainer
  void ExcludeItem(const IRAMFSItemPtr& item) override;
  void AddItem(const IRAMFSItemPtr& item) override;
  void RebuildFullName(const QString& parentFullName) override;
  // ICommonFSColumnData: Title, Modified, Type, Size
  qint32 GetColumnCount() override { return 4; }
  IColumnDetailsPtr GetColumnByIndex(qint32 index) override;
  QString GetColumnValueByIndex(qint32 index, const ICommonFSItemPtr& item) override;
  qint32 CompareItemsByColumIndex(qint32 index, const ICommonFSItemPtr& item1,
                                  const ICommonFSItemPtr& item2) override;
  qint32 GetColumnImageIndex(bool large, const ICommonFSItemPtr& item) override;
  void ShowDefaultPopupMenu() {}

 protected:
  std::shared_ptr<TRAMFSContainer> Self();
  // Keeps the name index in step when a child takes a new name.
  void ChildRenamed(const IRAMFSItemPtr& item, const QString& oldName, const QString& newName);
  friend class TRAMFSItem;

  QString FRAMFullName;
  std::vector<IRAMFSItemPtr> FInnerItems;  // in creation order, as listings show them
  QHash<QString, IRAMFSItemPtr> FByName;   // the first child of each name
};

class TRAMFSFolder : public TRAMFSContainer, public virtual ICommonFSElement, public virtual IRAMFSFolder {
 public:
  TRAMFSFolder(const std::shared_ptr<TRAMFSContainer>& ramParent, const QString& fullName, const QString& shortName,
               const QString& shortTitle, TDateTime createDTGMT, TDateTime lastAccessDTGMT, TDateTime updateDTGMT,
               quint32 flags);
  bool IsPhysicalItem() override { return true; }
  // ICommonFSElement
  TDateTime GetUpdateDateTimeLocal() override { return ElementUpdateLocal(); }
  TDateTime GetUpdateDateTimeGMT() override { return FUpdateDTGMT; }
  void GetGMTTimes(TDateTime& creation, TDateTime& lastAccess, TDateTime& lastWrite) override {
    ElementGMTTimes(creation, lastAccess, lastWrite);
  }
  // Takes the folder and everything below it out of the tree.
  bool Delete() override { return ElementDelete(); }
  bool Rename(const QString& newShortName) override;
  bool IsSuccessfullyDeleted() override;
  quint32 SetFlags(quint32 flagsToSet, quint32 flagsToClear) override;
  quint32 GetFlags() override;
  // ICommonFolderFSItem
  bool SetLastDateTimeGMTOfItem(const QString& shortName, TDateTime dateTime) override;
  // True when a container of that name is there already, false when a file is.
  bool CreateFolderByShortName(const QString& shortName) override;
  // An existing file keeps its bytes; the stream starts at 0.
  IStreamPtr CreateFileStreamByShortName(const QString& shortName) override;
};

class TRAMFSFile : public TRAMFSItem, public virtual ICommonFSElement, public virtual IRAMFSFile {
 public:
  TRAMFSFile(const std::shared_ptr<TRAMFSContainer>& ramParent, const QString& shortName, const QString& shortTitle,
             TDateTime createDTGMT, TDateTime lastAccessDTGMT, TDateTime updateDTGMT, quint32 flags);
  bool IsPhysicalItem() override { return true; }
  // ICommonFSElement
  TDateTime GetUpdateDateTimeLocal() override { return ElementUpdateLocal(); }
  TDateTime GetUpdateDateTimeGMT() override { return FUpdateDTGMT; }
  void GetGMTTimes(TDateTime& creation, TDateTime& lastAccess, TDateTime& lastWrite) override {
    ElementGMTTimes(creation, lastAccess, lastWrite);
  }
  bool Delete() override { return ElementDelete(); }
  bool Rename(const QString& newShortName) override { return TakeNewName(newShortName); }
  bool IsSuccessfullyDeleted() override;
  quint32 SetFlags(quint32 flagsToSet, quint32 flagsToClear) override;
  quint32 GetFlags() override;
  // ICommonFileFSItem
  qint64 GetSize() override;
  IStreamPtr GetStream(bool writeMode) override;
  // IRAMFSFile
  TRAMFileDataPtr GetInnerStream() override;

 private:
  TRAMFileDataPtr FData;
};

class TRAMFileSystem : public TRAMFSContainer, public virtual IRAMFileSystem {
 public:
  static const QString kPrefix;      // "ram://"
  static const QString kName;        // "RAM"
  static const QString kRootFolder;  // "Local"

  // Use Create: the root folder needs the file system's own shared pointer.
  TRAMFileSystem();
  static std::shared_ptr<TRAMFileSystem> Create();

  bool IsPhysicalItem() override { return true; }
  QString GetShortCaption() override;
  ICommonContainerFSItemPtr GetParent() override;
  ICommonFileSystemPtr GetFileSystem() override;
  // ICommonFileSystem
  QString GetDescription() override;
  bool IsMyPrefix(const QString& prefix) override;
  bool IsMyItem(const ICommonFSItemPtr& item) override;
  ICommonFSItemPtr GetItemByFullName(const QString& fullPath) override;
  void Personalize() override {}
  void Dispose() override;
  QString AddSeparator(const QString& source) override;
  QString ExcludeSeparator(const QString& source) override;
  QChar GetSeparator() override { return u'/'; }
  QString JoinPath(const QString& path1, const QString& path2) override;
  bool CreateFolderByRelativePath(const ICommonFolderFSItemPtr& folder, const QString& relativePath) override;
};

// One reader or writer over a RAM file's bytes, with its own position. Sizes and
// positions above 2^31-1 raise ERangeError. As on a disk, a seek past the end moves
// the position only; a write there fills the gap with zeros.
class TRAMFileStream : public TCountedInterfacedObject, public IStream {
 public:
  TRAMFileStream(const IRAMFSFilePtr& item, bool writeMode);
  HRESULT Read(void* pv, quint32 cb, quint32* pcbRead) override;
  HRESULT Write(const void* pv, quint32 cb, quint32* pcbWritten) override;
  HRESULT Seek(qint64 dlibMove, quint32 dwOrigin, quint64* plibNewPosition) override;
  HRESULT SetSize(quint64 libNewSize) override;
  HRESULT CopyTo(const IStreamPtr&, quint64, quint64*, quint64*) override { return E_FAIL; }
  HRESULT Commit(quint32) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(quint64, quint64, quint32) override { return S_OK; }
  HRESULT UnlockRegion(quint64, quint64, quint32) override { return S_OK; }
  HRESULT Stat(STATSTG* pstatstg, quint32 grfStatFlag) override;
  HRESULT Clone(IStreamPtr* ppstm) override;

 private:
  IRAMFSFilePtr FItem;
  bool FWriteMode;
  qint64 FPosition = 0;
};
