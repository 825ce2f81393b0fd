#pragma once
// Files addressed by names relative to the common users folder: the bad-sector records
// and their association list, the update state of the program. Every access goes
// through the process's one TCommonUserFolderClient.
//
// The client runs in file mode: the folder is a plain local folder,
// "$XDG_DATA_HOME/Orvane/VirtualCommonUsers/", and so belongs to the current user. The
// operations sit behind ICommonUserFolderBackend; the backend talking to the separate
// folder service (CommonUserFolderServiceBackend.h) is chosen only when file mode is
// off, which this build never does, or when it is given to a client directly.
//
// Names use '\' between their parts, as the callers' relative names are written:
// a name without a leading '/' is relative, has each '\' turned into '/' and lands
// under the folder. A name with a leading '/' is an absolute local path and is used
// unchanged ('\' there is an ordinary name character).

#include "foundation/rtl/Interface.h"
#include "foundation/rtl/Object.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <mutex>

class TStream;
class TStringList;

class ICommonUserFolderBackend : public virtual IInterface {
 public:
  virtual bool FileExists(const QString& relativePath) = 0;
  virtual void DeleteFile(const QString& relativePath) = 0;
  virtual qint64 GetFileStamp(const QString& relativePath) = 0;
  virtual void LoadStreamFromFile(TStream& target, const QString& relativePath) = 0;
  virtual void SaveStreamToFile(TStream& source, const QString& relativePath, bool updateFileStamp) = 0;
  virtual void LoadAnsiTextFromFile(TStringList& target, const QString& relativePath) = 0;
  virtual void SaveAnsiTextToFile(const TStringList& source, const QString& relativePath) = 0;
  virtual void RegisterProgram(const QByteArray& programName) = 0;
  virtual bool UnRegisterProgram(const QByteArray& programName) = 0;
};

// The backend of file mode: reads and writes the files itself, opening and closing
// them within each call. File-system failures propagate as EFOpenError,
// EFCreateError, EWriteError or EOSError.
class TCommonUserFolderFileBackend : public ICommonUserFolderBackend {
 public:
  // Where a name ends up: relative names under FolderPrefix(), absolute ones unchanged.
  static QString ResolvePath(const QString& name);
  // The same under a prefix taken once, for callers resolving many names.
  static QString ResolvePathUnder(const QString& prefix, const QString& name);
  // The common users folder with a trailing '/'.
  static QString FolderPrefix();

  // A file, links followed; a folder does not count.
  bool FileExists(const QString& relativePath) override;
  // Failures are ignored.
  void DeleteFile(const QString& relativePath) override;
  // 1 when the file exists, else 0; never the file's time.
  qint64 GetFileStamp(const QString& relativePath) override;
  // Appends the whole file at the target's position; a missing file raises EFOpenError
  // and appends nothing.
  void LoadStreamFromFile(TStream& target, const QString& relativePath) override;
  // Creates the missing folders and replaces the file atomically with the source's
  // bytes from its position to its end. The stamp flag means nothing here.
  void SaveStreamToFile(TStream& source, const QString& relativePath, bool updateFileStamp) override;
  void LoadAnsiTextFromFile(TStringList& target, const QString& relativePath) override;
  // Creates the missing folders and saves the list atomically as UTF-8.
  void SaveAnsiTextToFile(const TStringList& source, const QString& relativePath) override;
  // Programs are registered with the folder service only; a plain folder keeps no
  // register, so these do nothing and nothing is ever unregistered (false).
  void RegisterProgram(const QByteArray& programName) override;
  bool UnRegisterProgram(const QByteArray& programName) override;
};

// Serialises every operation of the process on one re-entrant lock, so one request is
// in flight at a time whichever thread asks.
class TCommonUserFolderClient : public TObject {
 public:
  // Chooses the backend by IsFileMode() when first needed.
  TCommonUserFolderClient();
  // Works through the given backend (another mode's backend, or a test's).
  explicit TCommonUserFolderClient(std::shared_ptr<ICommonUserFolderBackend> backend);
  ~TCommonUserFolderClient() override;

  static bool IsPortable() { return false; }
  // True only on a platform family without per-user folders; never on this one.
  static bool IsWin98Mode();
  static bool IsFileMode();

  bool FileExists(const QString& relativePath);
  void DeleteFile(const QString& relativePath);
  qint64 GetFileStamp(const QString& relativePath);
  void LoadStreamFromFile(TStream& target, const QString& relativePath);
  void SaveStreamToFile(TStream& source, const QString& relativePath, bool updateFileStamp);
  void LoadAnsiTextFromFile(TStringList& target, const QString& relativePath);
  void SaveAnsiTextToFile(const TStringList& source, const QString& relativePath);
  void RegisterProgram(const QByteArray& programName);
  bool UnRegisterProgram(const QByteArray& programName);

  // Drops the backend (a service backend closes its channels); the next operation
  // chooses one again by IsFileMode().
  void Close();

 private:
  // Under FClientLock.
  ICommonUserFolderBackend& Backend();

  std::recursive_mutex FClientLock;
  std::shared_ptr<ICommonUserFolderBackend> FBackend;
};

// Forces file mode; the folder-service backend is never chosen by the client itself.
inline constexpr bool VirtualCommonUsersMode = true;

// The process's client, made on first use.
TCommonUserFolderClient& CommonUserFolderClient();
// Releases what the process's client holds; called at shut-down.
void CloseCommonUserFolderClient();
