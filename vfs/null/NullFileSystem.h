/*
 * Declares the interfaces of a file system without storage and the classes behind them. One base
 * holds the parent and the names for containers and files alike, and the file system is itself a
 * container, so it can be the parent of what it creates. Callers start from CreateNullContainer or
 * CreateNullFile and get a stream from a file. Lookups and enumeration find nothing, so a created
 * item lives only as long as someone holds it.
 */
#pragma once
// The null file system: claims "null://" and stores nothing. Its files are sinks
// that take every write and sources of endless zero bytes. No full name resolves to
// an item of it; items exist only when made through INullFileSystem.

#include "vfs/core/FSInterfaces.h"

// IsMyItem tests for this interface, which TNullFSItem carries, so containers, files and the file
// system itself pass.
class INullFSItem : public virtual ICommonFSItem {
 public:
  static constexpr const char* IID = "{31387C5F-9CB2-469A-B159-15295C67DDBF}";
};
class INullFSContainer : public virtual ICommonContainerFSItem {
 public:
  static constexpr const char* IID = "{64B2B9AA-BD9E-43A8-BD72-0238D6D910D2}";
};
class INullFSFile : public virtual ICommonFileFSItem {
 public:
  static constexpr const char* IID = "{27A06780-BEAF-4F1C-A33B-5A2202D63227}";
};
// Declared for callers that test for it; no null item is a folder.
class INullFSFolder : public virtual IInterface {
 public:
  static constexpr const char* IID = "{C1A2A035-64B1-472E-B08F-986DADE6492E}";
};

// Both creators take a path but neither looks it up or registers it: two calls with one path give
// two separate items.
class INullFileSystem : public virtual ICommonFileSystem {
 public:
  static constexpr const char* IID = "{07E937C1-FB2E-4E05-A8F3-DBF74BC46F55}";
  virtual std::shared_ptr<INullFSContainer> CreateNullContainer(const QString& containerPath) = 0;
  virtual std::shared_ptr<INullFSFile> CreateNullFile(const QString& filePath) = 0;
};
using INullFileSystemPtr = std::shared_ptr<INullFileSystem>;

// The interfaces are inherited virtually so that one reached by several routes is still a single
// base of the object.
class TNullFSItem : public TCountedInterfacedObject, public virtual ICommonFSChild, public virtual INullFSItem {
 public:
  TNullFSItem(const std::shared_ptr<INullFSContainer>& nullParent, const QString& shortName,
              const QString& shortTitle);
  virtual bool IsPhysicalItem() = 0;
  QString GetShortName() override { return FNullShortName; }
  QString GetShortCaption() override { return FNullShortTitle; }
  QString GetFullName() override;
  ICommonContainerFSItemPtr GetParent() override { return FNullParent; }
  ICommonFileSystemPtr GetFileSystem() override;

 protected:
  // Null for the file system itself. The reference is strong, so the parent stays alive with the
  // item; as no container keeps its children, this makes no ownership cycle.
  std::shared_ptr<INullFSContainer> FNullParent;
  QString FNullShortName;
  QString FNullShortTitle;
};

class TNullFSContainer : public TNullFSItem, public virtual INullFSContainer {
 public:
  TNullFSContainer(const std::shared_ptr<INullFSContainer>& nullParent, const QString& fullName,
                   const QString& shortName, const QString& shortTitle);
  bool IsPhysicalItem() override { return false; }
  // Returned as it was given, unlike a file's full name, which is built from its parent's.
  QString GetFullName() override { return FNullFullName; }
  // No children are known, so a lookup gives null and FillItemsByMask leaves the caller's list as
  // it was.
  ICommonFSItemPtr GetItemByShortName(const QString&) override { return nullptr; }
  void FillItemsByMask(const QString&, const QString&, bool, TUTF8NamedInterfaceList&,
                       const ICommonFSEnumerateItemsProgressPtr&, bool) override {}

 private:
  QString FNullFullName;
};

class TNullFSFile : public TNullFSItem, public virtual ICommonFSElement, public virtual INullFSFile {
 public:
  TNullFSFile(const std::shared_ptr<INullFSContainer>& nullParent, const QString& shortName,
              const QString& shortTitle, TDateTime createDTGMT, TDateTime lastAccessDTGMT, TDateTime updateDTGMT,
              quint32 flags, qint64 size);
  bool IsPhysicalItem() override { return true; }
  // The size given at creation; a stream that grows by seeks does not change it.
  qint64 GetSize() override { return FSize; }
  // A null stream, never filtered: there are no bytes to transform.
  IStreamPtr GetStream(bool writeMode) override;
  TDateTime GetUpdateDateTimeLocal() override;
  TDateTime GetUpdateDateTimeGMT() override { return FUpdateDTGMT; }
  void GetGMTTimes(TDateTime& creation, TDateTime& lastAccess, TDateTime& lastWrite) override;
  // Nothing is stored, so there is nothing to remove: the item goes on working, and
  // IsSuccessfullyDeleted answers true even when Delete was not called.
  bool Delete() override { return true; }
  bool Rename(const QString& newShortName) override;
  bool IsSuccessfullyDeleted() override { return true; }
  // Stores nothing: the flags stay those given at creation.
  quint32 SetFlags(quint32, quint32) override { return 0; }
  quint32 GetFlags() override { return FFlags; }

 private:
  qint64 FSize;
  quint32 FFlags;
  TDateTime FCreateDTGMT;
  TDateTime FUpdateDTGMT;
  TDateTime FLastAccessDTGMT;
};

class TNullFileSystem : public TNullFSContainer, public virtual INullFileSystem {
 public:
  static const QString kPrefix;  // "null://"
  static const QString kName;    // "Null"

  TNullFileSystem();
  QString GetShortCaption() override;
  QString GetDescription() override;
  bool IsMyPrefix(const QString& prefix) override;
  bool IsMyItem(const ICommonFSItemPtr& item) override;
  ICommonFSItemPtr GetItemByFullName(const QString&) override { return nullptr; }
  void Personalize() override {}
  void Dispose() override {}
  QString AddSeparator(const QString& source) override;
  QString ExcludeSeparator(const QString& source) override;
  QChar GetSeparator() override { return u'/'; }
  QString JoinPath(const QString& path1, const QString& path2) override;
  bool CreateFolderByRelativePath(const ICommonFolderFSItemPtr& folder, const QString& relativePath) override;
  std::shared_ptr<INullFSContainer> CreateNullContainer(const QString& containerPath) override;
  std::shared_ptr<INullFSFile> CreateNullFile(const QString& filePath) override;
};

// Reads give zeros without moving, writes are dropped; the size only grows by seeks.
class TNullFileStream : public TCountedInterfacedObject, public IStream {
 public:
  TNullFileStream(const QString& fullName, bool writeMode, qint64 size);
  HRESULT Read(void* pv, quint32 cb, quint32* pcbRead) override;
  HRESULT Write(const void* pv, quint32 cb, quint32* pcbWritten) override;
  HRESULT Seek(qint64 dlibMove, quint32 dwOrigin, quint64* plibNewPosition) override;
  HRESULT SetSize(quint64 libNewSize) override;
  HRESULT CopyTo(const IStreamPtr& stm, quint64 cb, quint64* pcbRead, quint64* pcbWritten) override;
  HRESULT Commit(quint32) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(quint64, quint64, quint32) override { return S_OK; }
  HRESULT UnlockRegion(quint64, quint64, quint32) override { return S_OK; }
  HRESULT Stat(STATSTG* pstatstg, quint32 grfStatFlag) override;
  HRESULT Clone(IStreamPtr* ppstm) override;

 private:
  QString FFullName;
  // Read and Write do not look at the mode; Clone hands it on.
  bool FWriteMode;
  // Starts as the file's size, is raised by Seek and replaced by SetSize; Write leaves it alone.
  qint64 FSize;
  // Moved by Seek alone, so reads and writes that follow one another all see the same position.
  qint64 FPosition = 0;
};
