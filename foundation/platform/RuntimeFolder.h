#pragma once
// The per-user folder that holds named objects (events, mutexes, shared segments,
// instance locks). It is $XDG_RUNTIME_DIR/steadfile/, or /dev/shm/steadfile-u<uid>/
// when XDG_RUNTIME_DIR is unset. The folder must be a real directory owned by the
// user with no access for anyone else; anything else is refused rather than used,
// because another user could otherwise plant or read our objects.

#include <QByteArray>
#include <QString>

#include <sys/types.h>

class TRuntimeFolder {
 public:
  // The calling user's folder, created (0700) when missing.
  static TRuntimeFolder Own();
  // Another user's existing folder, never created: /run/user/<uid>/steadfile/, else
  // /dev/shm/steadfile-u<uid>/. Only root gets past the folder's mode; it is how an
  // administrator reaches every user's objects. For the caller's own uid this is Own().
  static TRuntimeFolder OfUser(uid_t uid);
  // The path Own() resolves to under the current environment (no checks, nothing created).
  static QByteArray OwnPath();

  TRuntimeFolder(TRuntimeFolder&& other) noexcept;
  TRuntimeFolder& operator=(TRuntimeFolder&& other) noexcept;
  TRuntimeFolder(const TRuntimeFolder&) = delete;
  TRuntimeFolder& operator=(const TRuntimeFolder&) = delete;
  ~TRuntimeFolder();

  // An open descriptor of the checked folder; objects are opened relative to it.
  int Fd() const { return FFd; }
  uid_t Owner() const { return FOwner; }
  const QByteArray& Path() const { return FPath; }

 private:
  TRuntimeFolder(int fd, uid_t owner, QByteArray path) : FFd(fd), FOwner(owner), FPath(std::move(path)) {}
  static TRuntimeFolder OpenChecked(const QByteArray& path, uid_t owner);

  int FFd = -1;
  uid_t FOwner = 0;
  QByteArray FPath;
};

// The file name of a named object of one kind ("ev", "mx", "shm", ...). A leading
// "Global\" or "Local\" is dropped: every object is per user. "", ".", ".." and names
// with '/' are refused (EOSError EINVAL), as are names too long for one file name
// (ENAMETOOLONG). Every byte other than letters, digits and "-_.{}" is written as %XX,
// so distinct names stay distinct files.
QByteArray NamedObjectFileName(const char* kind, const QString& name);
