/*
 * Opens a file by walking its path component by component, and starts a program from the
 * descriptor so gained. The walk keeps a queue of names still to visit and a stack of open folder
 * descriptors. A name is opened relative to the top folder and checked through that descriptor;
 * then a folder is pushed, a link is expanded into the queue, and a file ends the walk. Owner and
 * write permission decide the checks, and group write passes only where the account and group
 * lists show no other user in the group.
 */
#include "shellext/handoff/TrustedPath.h"

#include "foundation/platform/FileIO.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"

#include <QList>
#include <QStringList>

#include <cerrno>
#include <deque>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {
// As the kernel's own limit on links in one lookup.
constexpr int kMaxLinks = 40;

bool TrustedOwner(uid_t AOwner) {
  return AOwner == 0 || AOwner == ::geteuid();
}

// The accounts and groups as the system lists them (files, and any other source that
// can list its entries).
QList<TAccountEntry> SystemAccounts() {
  QList<TAccountEntry> accounts;
  std::vector<char> buffer(16384);
  passwd pw{};
  passwd* entry = nullptr;
  ::setpwent();
  while (::getpwent_r(&pw, buffer.data(), buffer.size(), &entry) == 0 && entry)
    accounts.append({QByteArray(entry->pw_name), entry->pw_uid, entry->pw_gid});
  ::endpwent();
  return accounts;
}

QList<TGroupEntry> SystemGroups() {
  QList<TGroupEntry> groups;
  std::vector<char> buffer(1 << 20);
  group gr{};
  group* entry = nullptr;
  ::setgrent();
  while (::getgrent_r(&gr, buffer.data(), buffer.size(), &entry) == 0 && entry) {
    TGroupEntry item{QByteArray(entry->gr_name), entry->gr_gid, {}};
    for (char** member = entry->gr_mem; member && *member; ++member) item.Members.append(QByteArray(*member));
    groups.append(item);
  }
  ::endgrent();
  return groups;
}

// Mode 0775 with owner 1000 and group 1000 passes when that group holds only the owner; 0777
// counts as writable by others whatever the group. The account lists are read only when the group
// write bit is set.
bool WritableByOthers(const struct stat& AStat) {
  if (AStat.st_mode & S_IWOTH) return true;
  return (AStat.st_mode & S_IWGRP) && !SFIsPrivateGroup(AStat.st_uid, AStat.st_gid);
}

struct TStep {
  int Fd;
  QByteArray Path;
  // Others may add entries here; only the sticky bit keeps them from replacing ours.
  bool Shared;
};

QByteArray Joined(const QByteArray& AFolder, const QByteArray& AName) {
  return AFolder.endsWith('/') ? AFolder + AName : AFolder + '/' + AName;
}

QString Shown(const QByteArray& APath) {
  return PathCodec::Decode(APath);
}

// Pushing in reverse leaves the first part at the front: "a//b" put before a pending "c" gives a,
// b, c. Empty parts from doubled or outer slashes are dropped.
void PushComponents(std::deque<QByteArray>& APending, const QByteArray& APath) {
  const QList<QByteArray> parts = APath.split('/');
  for (auto it = parts.crbegin(); it != parts.crend(); ++it)
    if (!it->isEmpty()) APending.push_front(*it);
}

// Owns the descriptors of the folders from "/" down to the current one and closes them on every
// exit, exceptions included. A reference from Top() does not outlive a Push or Pop.
class TStack {
 public:
  ~TStack() { Clear(0); }
  void Push(int AFd, const QByteArray& APath, bool AShared) { FSteps.push_back({AFd, APath, AShared}); }
  const TStep& Top() const { return FSteps.back(); }
  size_t Size() const { return FSteps.size(); }
  void Pop() { Clear(FSteps.size() - 1); }
  // Leaves the first AKeep steps.
  void Clear(size_t AKeep) {
    while (FSteps.size() > AKeep) {
      ::close(FSteps.back().Fd);
      FSteps.pop_back();
    }
  }

 private:
  std::vector<TStep> FSteps;
};

// Whether the folder may stand on the way; raises the reason when not.
bool CheckFolder(const struct stat& AStat, const QByteArray& APath) {
  if (!TrustedOwner(AStat.st_uid))
    throw ECheckError(QStringLiteral("The folder \"%1\" belongs to another user").arg(Shown(APath)));
  if (!WritableByOthers(AStat)) return false;
  // A root-owned folder of mode 1777 gets past this and returns true, so the caller also checks
  // the owner of the entry it opens there; 0777 raises.
  if (!(AStat.st_mode & S_ISVTX))
    throw ECheckError(QStringLiteral("The folder \"%1\" may be changed by other users").arg(Shown(APath)));
  return true;
}
}  // namespace

// The source is left with -1, so only one object closes the descriptor.
TTrustedFile::TTrustedFile(TTrustedFile&& AOther) noexcept : FFd(AOther.FFd), FPath(std::move(AOther.FPath)) {
  AOther.FFd = -1;
}

TTrustedFile& TTrustedFile::operator=(TTrustedFile&& AOther) noexcept {
  if (this != &AOther) {
    if (FFd >= 0) ::close(FFd);
    FFd = AOther.FFd;
    FPath = std::move(AOther.FPath);
    AOther.FFd = -1;
  }
  return *this;
}

TTrustedFile::~TTrustedFile() {
  if (FFd >= 0) ::close(FFd);
}

QByteArray TTrustedFile::DescriptorName() const {
  return QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(FFd);
}

// Reads from offset 0 by pread, so the descriptor's own position neither matters nor moves and
// repeated calls start at the beginning.
QByteArray TTrustedFile::ReadAll() const {
  QByteArray data;
  char buffer[65536];
  for (off_t offset = 0;;) {
    const ssize_t n = ::pread(FFd, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      throw EOSError(error, QStringLiteral("Cannot read \"%1\": %2").arg(FPath, ErrnoText(error)));
    }
    if (n == 0) return data;
    data.append(buffer, n);
    offset += n;
  }
}

TTrustedFile SFOpenTrustedFile(const QString& APath, bool AExecutable, bool AMissingIsEmpty) {
  if (!APath.startsWith(QLatin1Char('/')))
    throw ECheckError(QStringLiteral("The path \"%1\" is not absolute").arg(APath));
  std::deque<QByteArray> pending;
  PushComponents(pending, PathCodec::Encode(APath));

  TStack stack;
  auto openRoot = [&] {
    const int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) {
      const int error = errno;
      throw EOSError(error, QStringLiteral("Cannot open \"/\": %1").arg(ErrnoText(error)));
    }
    // Pushed before the checks, so that the stack closes the descriptor if one of them raises.
    stack.Push(root, "/", false);
    struct stat st;
    if (::fstat(root, &st) != 0) throw EOSError(errno, QStringLiteral("Cannot read \"/\""));
    if (CheckFolder(st, "/"))
      throw ECheckError(QStringLiteral("The folder \"/\" may be changed by other users"));
  };
  openRoot();

  int links = 0;
  while (!pending.empty()) {
    const QByteArray name = pending.front();
    pending.pop_front();
    if (name == ".") continue;
    // Links are already expanded, so the step below on the stack is the real parent folder. At "/"
    // the name has no effect, as in the kernel.
    if (name == "..") {
      if (stack.Size() > 1) stack.Pop();
      continue;
    }
    const TStep& parent = stack.Top();
    const QByteArray path = Joined(parent.Path, name);
    // O_NOFOLLOW together with O_PATH opens a link itself instead of its target, so the checks
    // below see the link.
    const int fd = ::openat(parent.Fd, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      // This covers a missing folder on the way as well as the file itself; other errors still
      // raise.
      if (error == ENOENT && AMissingIsEmpty) return {};
      throw EOSError(error, QStringLiteral("Cannot find \"%1\": %2").arg(Shown(path), ErrnoText(error)));
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      const int error = errno;
      ::close(fd);
      throw EOSError(error, QStringLiteral("Cannot read \"%1\": %2").arg(Shown(path), ErrnoText(error)));
    }
    if (parent.Shared && !TrustedOwner(st.st_uid)) {
      ::close(fd);
      throw ECheckError(QStringLiteral("\"%1\" lies in a folder others may write and belongs to another user")
                            .arg(Shown(path)));
    }
    if (S_ISLNK(st.st_mode)) {
      // The link is as trustworthy as the folder it lies in; its target is walked from
      // there (or from "/") like any other path.
      char target[PATH_MAX];
      // The empty name reads the link that fd already refers to, not whatever bears its name by
      // now.
      const ssize_t n = ::readlinkat(fd, "", target, sizeof target);
      const int error = errno;
      ::close(fd);
      if (n < 0) throw EOSError(error, QStringLiteral("Cannot read the link \"%1\"").arg(Shown(path)));
      if (++links > kMaxLinks)
        throw EOSError(ELOOP, QStringLiteral("Too many links on the way to \"%1\"").arg(APath));
      const QByteArray to(target, n);
      // An absolute target restarts at "/", the one step kept. A relative one continues from the
      // link's folder: /usr/bin/app pointing to ../lib/run queues "..", "lib", "run" and ends at
      // /usr/lib/run.
      if (to.startsWith('/')) stack.Clear(1);
      PushComponents(pending, to);
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      bool shared = false;
      try {
        shared = CheckFolder(st, path);
      } catch (...) {
        ::close(fd);
        throw;
      }
      stack.Push(fd, path, shared);
      continue;
    }
    if (!pending.empty()) {
      ::close(fd);
      throw EOSError(ENOTDIR, QStringLiteral("\"%1\" is not a folder").arg(Shown(path)));
    }
    // From here the object owns fd, so the raises below need no close of their own.
    TTrustedFile file(fd, Shown(path));
    if (!S_ISREG(st.st_mode)) throw ECheckError(QStringLiteral("\"%1\" is not a file").arg(file.Path()));
    if (!TrustedOwner(st.st_uid))
      throw ECheckError(QStringLiteral("The file \"%1\" belongs to another user").arg(file.Path()));
    if (WritableByOthers(st))
      throw ECheckError(QStringLiteral("The file \"%1\" may be changed by other users").arg(file.Path()));
    if (AExecutable && !(st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)))
      throw ECheckError(QStringLiteral("\"%1\" is not a program").arg(file.Path()));
    // The same inode opened for reading; a program only its owner may read keeps the
    // path-only descriptor, which is enough to start it.
    const int readable = ::open(file.DescriptorName().constData(), O_RDONLY | O_CLOEXEC);
    if (readable >= 0) {
      struct stat again;
      if (::fstat(readable, &again) == 0 && again.st_dev == st.st_dev && again.st_ino == st.st_ino)
        return TTrustedFile(readable, file.Path());
      ::close(readable);
      throw ECheckError(QStringLiteral("\"%1\" changed while it was opened").arg(file.Path()));
    }
    const int error = errno;
    if (!AExecutable)
      throw EOSError(error, QStringLiteral("Cannot read \"%1\": %2").arg(file.Path(), ErrnoText(error)));
    return file;
  }
  // Reached when the names run out on a folder, as for "/" or a path ending in "..".
  throw ECheckError(QStringLiteral("\"%1\" is not a file").arg(APath));
}

// Returns 0 and sets APid once the program has replaced the child, otherwise an errno with APid
// untouched. AArguments must include argv[0].
int SFStartFromDescriptor(const TTrustedFile& AProgram, const QStringList& AArguments, pid_t& APid) {
  // Owns the bytes argv points to, so it must live until the child has started the program.
  std::vector<QByteArray> storage;
  storage.reserve(size_t(AArguments.size()));
  std::vector<char*> argv;
  for (const QString& argument : AArguments) {
    storage.push_back(PathCodec::Encode(argument));
    argv.push_back(storage.back().data());
  }
  argv.push_back(nullptr);
  // A script's interpreter reads it through the descriptor, which must then survive
  // the start; a binary needs no descriptor afterwards.
  char magic[2] = {};
  // On a path-only descriptor pread fails, and the program is then treated as a binary.
  const bool script = ::pread(AProgram.Fd(), magic, 2, 0) == 2 && magic[0] == '#' && magic[1] == '!';
  int report[2];
  // Close-on-exec makes the pipe report the outcome: a successful start closes the child's write
  // end and the parent reads 0 bytes, while a failed one sends the errno.
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return error;
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    if (script) ::fcntl(AProgram.Fd(), F_SETFD, 0);
    ::syscall(SYS_execveat, AProgram.Fd(), "", argv.data(), environ, AT_EMPTY_PATH);
    const int error = errno;
    [[maybe_unused]] const ssize_t w = ::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(report[1]);
  // The parent's own write end had to be closed first, or the read would never see the end of the
  // pipe.
  int error = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  // The failed child has exited or is about to, so it is reaped here. A started program is not
  // waited for.
  if (n == ssize_t(sizeof error)) {
    ::waitpid(pid, nullptr, 0);
    return error ? error : ENOEXEC;
  }
  APid = pid;
  return 0;
}

// True only if the group is the owner's primary group, no other uid has it as primary, and each
// listed entry for its gid bears the owner's name and no other member. For example, uid 1000 "ann"
// with gid 1000 and a group "ann" without members passes; adding "bob" to it fails.
bool SFIsPrivateGroup(uid_t AOwner, gid_t AGroup, const QList<TAccountEntry>& AAccounts,
                      const QList<TGroupEntry>& AGroups) {
  const TAccountEntry* owner = nullptr;
  // Several accounts may share one uid; the first listed supplies the name and primary group.
  for (const TAccountEntry& account : AAccounts)
    if (account.Uid == AOwner && !owner) owner = &account;
  if (!owner || owner->Gid != AGroup) return false;
  // Anyone else whose primary group it is can write as that group, though no member list names them.
  for (const TAccountEntry& account : AAccounts)
    if (account.Gid == AGroup && account.Uid != AOwner) return false;
  bool named = false;
  for (const TGroupEntry& entry : AGroups) {
    if (entry.Gid != AGroup) continue;
    if (entry.Name != owner->Name) return false;
    named = true;
    for (const QByteArray& member : entry.Members)
      if (member != owner->Name) return false;
  }
  // A gid without any group entry counts as not private.
  return named;
}

bool SFIsPrivateGroup(uid_t AOwner, gid_t AGroup) {
  return SFIsPrivateGroup(AOwner, AGroup, SystemAccounts(), SystemGroups());
}
