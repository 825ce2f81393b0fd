#pragma once
// The registry of setup forms of the remote file systems. Each kind of remote folder
// makes its form known through a factory; its position in the registry is its
// identity in the dialogs (radio entry, list group). Factories are registered
// explicitly at start-up: FTP first, then Quillmere.

#include "vfs/core/FSInterfaces.h"

#include <QString>

#include <memory>
#include <vector>

class QWidget;

// A setup form of one connection (host) of a remote file system.
class IFileSystemEditForm : public virtual IInterface {
 public:
  static constexpr const char* IID = "{39B39C52-E7ED-4D62-A454-2744E5462FD4}";
  // Fills the form from the host of that full name; an empty name (or one that is no
  // host of this kind) gives the defaults of a new host.
  virtual void Load(const QString& AFullItemPath) = 0;
  // The form's modal loop: QDialog::Accepted after the host was saved.
  virtual int ShowModal() = 0;
};
using IFileSystemEditFormPtr = std::shared_ptr<IFileSystemEditForm>;

class IRegisterFormFactory : public virtual IInterface {
 public:
  static constexpr const char* IID = "{37155E44-82D2-4B37-BB78-B0E97E0F36B1}";
  // A new form; the owner's widget tree frees it.
  virtual IFileSystemEditFormPtr CreateEditForm(QWidget* AOwner) = 0;
  // The file system whose hosts the form edits.
  virtual ICommonFileSystemPtr GetFileSystem() = 0;
};
using IRegisterFormFactoryPtr = std::shared_ptr<IRegisterFormFactory>;

class TFileSystemFormManager {
 public:
  void RegisterFormFactory(const IRegisterFormFactoryPtr& AFormFactory);
  // Appends every registered factory, in registration order.
  void FillFactories(std::vector<IRegisterFormFactoryPtr>& AFactories) const;
  // Raises EListError for a position outside the registry.
  IRegisterFormFactoryPtr GetFactoryByIndex(int AIndex) const;
  int Count() const { return static_cast<int>(FFormFactories.size()); }
  // Forgets every factory (tests).
  void Clear() { FFormFactories.clear(); }

 private:
  std::vector<IRegisterFormFactoryPtr> FFormFactories;
};

// The process-wide registry, made on first use. Main thread only.
TFileSystemFormManager& FileSystemFormManager();
