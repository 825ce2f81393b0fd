#pragma once
// Opening a file that no other user can have chosen or replaced: every folder from "/"
// down, every link on the way and the file itself must belong to root or to this user
// and be writable by nobody else (group write counts only for a group other than the
// owner's private one). A folder others may write is passed only when it is
// sticky and the entry taken from it belongs to root or to this user (as /tmp). Links
// are followed one component at a time and judged the same way, and each step opens
// the next component relative to the folder already checked, so nothing can be swapped
// in between. What is used afterwards is the descriptor, never the name again.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <sys/types.h>

class TTrustedFile {
 public:
  TTrustedFile() = default;
  TTrustedFile(int AFd, QString APath) : FFd(AFd), FPath(std::move(APath)) {}
  TTrustedFile(TTrustedFile&& AOther) noexcept;
  TTrustedFile& operator=(TTrustedFile&& AOther) noexcept;
  TTrustedFile(const TTrustedFile&) = delete;
  TTrustedFile& operator=(const TTrustedFile&) = delete;
  ~TTrustedFile();

  bool IsOpen() const { return FFd >= 0; }
  int Fd() const { return FFd; }
  // The path with every link resolved, for messages and display.
  const QString& Path() const { return FPath; }
  // A name that reaches exactly this descriptor ("/proc/self/fd/N"), for loaders that
  // take only names.
  QByteArray DescriptorName() const;
  // The whole file, read through the descriptor.
  QByteArray ReadAll() const;

 private:
  int FFd = -1;
  QString FPath;
};

// Raises ECheckError naming the component that fails, EOSError when a component cannot
// be reached. AExecutable: the file must also be a program. AMissingIsEmpty: a file
// (or folder on the way) that does not exist gives a closed TTrustedFile, no error.
TTrustedFile SFOpenTrustedFile(const QString& APath, bool AExecutable, bool AMissingIsEmpty = false);

// Starts the program behind the descriptor (argv[0] first in AArguments) without
// waiting for it; 0, or the errno of the failed start.
int SFStartFromDescriptor(const TTrustedFile& AProgram, const QStringList& AArguments, pid_t& APid);

// A user private group: named as its user, that user's primary group, nobody else's
// primary group and no other members. Group write for it is no one else's write (many
// systems create files with group write for it, umask 002).
struct TAccountEntry {
  QByteArray Name;
  uid_t Uid;
  gid_t Gid;
};
struct TGroupEntry {
  QByteArray Name;
  gid_t Gid;
  QList<QByteArray> Members;
};
bool SFIsPrivateGroup(uid_t AOwner, gid_t AGroup, const QList<TAccountEntry>& AAccounts,
                      const QList<TGroupEntry>& AGroups);
// The same against the system's account and group lists.
bool SFIsPrivateGroup(uid_t AOwner, gid_t AGroup);
