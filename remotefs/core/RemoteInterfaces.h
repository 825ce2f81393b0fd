#pragma once
// The interfaces every remote file system shares (FTP, online storage, model file
// systems): marker interfaces of their items, the root and host interfaces, the
// endpoint settings the setup forms edit, and the stream that opens its transfer
// lazily. Also the exception classes of the remote file systems.

#include "foundation/options/CommonOptions.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/IStream.h"
#include "vfs/core/FSInterfaces.h"

#include <QString>

#include <memory>

SF_DECLARE_EXCEPTION(ECustomRemoteException, EInOutError);
// The server refused the login or the item (HTTP 401, 403).
SF_DECLARE_EXCEPTION(EAccessDenied, ECustomRemoteException);
// The server does not know the item (HTTP 404).
SF_DECLARE_EXCEPTION(EItemNotFound, ECustomRemoteException);

// Marks every item a remote file system hands out.
class ICustomRemoteFSCommonItem : public virtual ICommonFSItem {
 public:
  static constexpr const char* IID = "{B9CCD08D-E5E3-447F-A4E2-DFBD50DDE8D4}";
};

class ICustomRemoteContainerItem : public virtual ICommonContainerFSItem {
 public:
  static constexpr const char* IID = "{08A46458-F705-41BD-BE3E-8F8DEBB293CC}";
};

class ICustomRemoteFolderFSItem : public virtual ICommonFolderFSItem {
 public:
  static constexpr const char* IID = "{5174E687-E091-4456-93BD-985813F37D07}";
};

class ICustomRemoteFileFSItem : public virtual ICommonFileFSItem {
 public:
  static constexpr const char* IID = "{973083E3-2280-4A48-81CC-6A1438DC1CCD}";
};

// One configured endpoint as the setup forms see it. Setters change the object only;
// nothing reaches the settings file before SaveSettings.
class ICustomRemoteHostOptions : public virtual IInterface {
 public:
  static constexpr const char* IID = "{EFE410E2-B561-4D7D-8376-E9D23546A7A0}";
  virtual QString GetTitle() = 0;
  virtual void SetTitle(const QString& value) = 0;
  // Milliseconds.
  virtual qint32 GetConnectionTimeout() = 0;
  virtual void SetConnectionTimeout(qint32 value) = 0;
  virtual QString GetHostName() = 0;
  virtual void SetHostName(const QString& value) = 0;
  virtual qint32 GetPort() = 0;
  virtual void SetPort(qint32 value) = 0;
  // With context-based authentication these ask the authentication context manager,
  // which may ask the user: never call them while holding a lock.
  virtual QString GetUsername() = 0;
  virtual void SetUsername(const QString& value) = 0;
  virtual QString GetPassword() = 0;
  virtual void SetPassword(const QString& value) = 0;
  virtual bool GetContextBasedAuthentication() = 0;
  virtual void SetContextBasedAuthentication(bool value) = 0;
  // Gives a new endpoint a settings store and a fresh section name.
  virtual void PrepareEmpty() = 0;
  virtual void SaveSettings() = 0;
  virtual void DeleteSettings() = 0;
};
using ICustomRemoteHostOptionsPtr = std::shared_ptr<ICustomRemoteHostOptions>;

class ICustomRemoteHost : public virtual ICommonContainerFSItem {
 public:
  static constexpr const char* IID = "{A0B6584E-75EF-45A5-A85D-A891463CA496}";
  // Reads the endpoint from its section of the store.
  virtual void Personalize(const ICommonOptionsPtr& options, const QString& sectionName) = 0;
  virtual QString GetDescription() = 0;
  // The item at the host-relative path ("/" first), or nil.
  virtual ICommonFSItemPtr GetItemByRelativeName(const QString& relativePath) = 0;
  // The part of a full name below the host; ECheckError when the name is not below it.
  virtual QString GetRelativePath(const QString& fullPath) = 0;
  virtual void EnsureConnected() = 0;
  virtual void EnsureDisconnected() = 0;
  // Drops caches and connection objects.
  virtual void Dispose() = 0;
  virtual QString ExtractShortName(const QString& path) = 0;
};
using ICustomRemoteHostPtr = std::shared_ptr<ICustomRemoteHost>;

class ICustomRemoteFileSystem : public virtual ICommonFileSystem {
 public:
  static constexpr const char* IID = "{F62ECDE0-A4E4-4DAD-B029-1C15C1DDBAF8}";
  // The host settings store; ECheckError before any store exists.
  virtual ICommonOptionsPtr GetOptions() = 0;
  // A new, unsaved endpoint of this file system (see ICustomRemoteHostOptions).
  virtual ICustomRemoteHostPtr CreateEmptyHost() = 0;
  virtual QString ExcludeProtocolPrefix(const QString& path) = 0;
  // Drops every cached host list, so the next lookup reads the settings again.
  virtual void DisposeHost(const ICustomRemoteHostPtr& host) = 0;
  virtual QString GetOptionsFileName() = 0;
};
using ICustomRemoteFileSystemPtr = std::shared_ptr<ICustomRemoteFileSystem>;

// A stream whose inner stream (the transfer) is opened by the concrete class.
class ICustomRemoteStream : public IStream {
 public:
  static constexpr const char* IID = "{0AD69F0C-C4E6-4B35-8CE6-ECF84B11C2DA}";
  virtual void OpenInnerStream(bool writeMode) = 0;
  virtual void CreateNewStream() = 0;
};
using ICustomRemoteStreamPtr = std::shared_ptr<ICustomRemoteStream>;
