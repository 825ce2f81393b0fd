#include "foundation/platform/NamedObjects.h"

#include "foundation/platform/RuntimeFolder.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

namespace {

// Lock bytes of every object file; see the header for the protocol.
constexpr off_t kUsersByte = 0;
constexpr off_t kGateByte = 1;
constexpr off_t kOwnerByte = 2;

constexpr std::uint32_t kEventMagic = 0x53464556;  // "SFEV"

// The event file's layout. `State` must stay first: it is the futex word.
struct TEventLayout {
  std::uint32_t State;
  std::uint32_t Magic;
  std::uint32_t Manual;
  std::uint32_t Reserved;
};

QString ErrnoText(int err) {
  return QString::fromLocal8Bit(std::strerror(err));
}

[[noreturn]] void RaiseObject(int err, const QByteArray& fileName, const QString& what) {
  throw EOSError(err, QStringLiteral("Named object %1: %2").arg(PathCodec::Decode(fileName), what));
}

// Sets, upgrades or clears a one-byte OFD lock. Without `wait`, a lock held by
// another open file returns false.
bool SetLock(int fd, short type, off_t start, bool wait) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = 1;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
    if (errno == EINTR) continue;
    if (!wait && (errno == EAGAIN || errno == EACCES)) return false;
    throw EOSError(errno, QStringLiteral("Lock of a named object failed: %1").arg(ErrnoText(errno)));
  }
}

// Whether any other open file holds a lock on the byte.
bool OthersHold(int fd, off_t start) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0)
    throw EOSError(errno, QStringLiteral("Lock test of a named object failed: %1").arg(ErrnoText(errno)));
  return fl.l_type != F_UNLCK;
}

QByteArray TempName() {
  static std::atomic<unsigned> counter{0};
  return ".new-" + QByteArray::number(qint64(getpid())) + "-" + QByteArray::number(++counter) + "-" +
         QByteArray::number(qulonglong(std::chrono::steady_clock::now().time_since_epoch().count()), 36);
}

bool SameFile(int dir, const QByteArray& fileName, int fd) {
  struct stat a, b;
  return fstat(fd, &a) == 0 && fstatat(dir, fileName.constData(), &b, AT_SYMLINK_NOFOLLOW) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

struct TOpenSpec {
  bool Create = false;
  bool Transient = true;
  mode_t Mode = 0600;
  off_t MinSize = 0;
  // Writes a new object's initial content (also for a transient one found abandoned).
  std::function<void(int fd)> Init;
};

timespec DeadlineAfter(std::uint32_t ms) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += ms / 1000;
  ts.tv_nsec += long(ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

mode_t OwnerMode(const TSecurityAttributes* security) {
  // Whatever list was built, objects are the user's own: never open to group or
  // others, and the owner must read and write them for the lock protocol.
  (void)security;
  return 0600;
}

}  // namespace

namespace NamedObjectsDetail {

struct TObjectFile {
  TRuntimeFolder Folder;
  QByteArray FileName;
  int Fd = -1;
  bool Transient = true;
  bool Existed = false;
  void* Mapping = nullptr;
  std::size_t MappingSize = 0;

  TObjectFile(TRuntimeFolder folder, QByteArray fileName)
      : Folder(std::move(folder)), FileName(std::move(fileName)) {}
  TObjectFile(const TObjectFile&) = delete;
  TObjectFile& operator=(const TObjectFile&) = delete;

  ~TObjectFile() {
    if (Mapping) munmap(Mapping, MappingSize);
    if (Fd < 0) return;
    if (Transient) {
      try {
        // Leaving under the gate: no one joins between our leaving and the unlink.
        SetLock(Fd, F_WRLCK, kGateByte, true);
        SetLock(Fd, F_UNLCK, kUsersByte, true);
        if (!OthersHold(Fd, kUsersByte) && SameFile(Folder.Fd(), FileName, Fd))
          unlinkat(Folder.Fd(), FileName.constData(), 0);
      } catch (...) {
        // Closing must not throw; a left file is started afresh by the next opener.
      }
    }
    close(Fd);  // drops every lock of this open file
  }
};

std::unique_ptr<TObjectFile> OpenObject(TRuntimeFolder folder, const QByteArray& fileName,
                                        const TOpenSpec& spec) {
  auto file = std::make_unique<TObjectFile>(std::move(folder), fileName);
  file->Transient = spec.Transient;
  const int dir = file->Folder.Fd();
  const char* name = fileName.constData();
  // Each retry means the object vanished or appeared under us; that cannot go on.
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = openat(dir, name, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno != ENOENT) RaiseObject(errno, fileName, ErrnoText(errno));
      if (!spec.Create) RaiseObject(ENOENT, fileName, QStringLiteral("does not exist"));
      // Built under a private name and linked into place complete, so no opener
      // ever sees it half made.
      const QByteArray temp = TempName();
      int t = openat(dir, temp.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, spec.Mode);
      if (t < 0) RaiseObject(errno, fileName, ErrnoText(errno));
      try {
        if (fchmod(t, spec.Mode) != 0) RaiseObject(errno, fileName, ErrnoText(errno));
        if (spec.Init) spec.Init(t);
        SetLock(t, F_RDLCK, kUsersByte, true);
      } catch (...) {
        unlinkat(dir, temp.constData(), 0);
        close(t);
        throw;
      }
      int rc = linkat(dir, temp.constData(), dir, name, 0);
      int err = errno;
      unlinkat(dir, temp.constData(), 0);
      if (rc == 0) {
        file->Fd = t;
        file->Existed = false;
        return file;
      }
      close(t);
      if (err == EEXIST) continue;
      RaiseObject(err, fileName, ErrnoText(err));
    }

    try {
      SetLock(fd, F_WRLCK, kGateByte, true);
      struct stat st;
      if (fstat(fd, &st) != 0) RaiseObject(errno, fileName, ErrnoText(errno));
      if (st.st_nlink == 0) {  // its last user removed it while we opened it
        close(fd);
        continue;
      }
      if (!S_ISREG(st.st_mode) || st.st_uid != file->Folder.Owner() || st.st_size < spec.MinSize)
        RaiseObject(EACCES, fileName, QStringLiteral("is not a valid object of this user"));
      bool abandoned = spec.Transient && !OthersHold(fd, kUsersByte);
      if (abandoned) {
        // Every user died without closing: its state must not reach this start.
        if (!spec.Create) {
          unlinkat(dir, name, 0);
          RaiseObject(ENOENT, fileName, QStringLiteral("does not exist"));
        }
        if (spec.Init) spec.Init(fd);
      }
      SetLock(fd, F_RDLCK, kUsersByte, true);
      SetLock(fd, F_UNLCK, kGateByte, true);
      file->Fd = fd;
      file->Existed = !abandoned;
      return file;
    } catch (...) {
      close(fd);
      throw;
    }
  }
  RaiseObject(EAGAIN, fileName, QStringLiteral("keeps changing while being opened"));
}

}  // namespace NamedObjectsDetail

using NamedObjectsDetail::OpenObject;
using NamedObjectsDetail::TObjectFile;

// ---------------------------------------------------------------------------------
// Events

namespace {

long Futex(std::uint32_t* word, int op, std::uint32_t value, const timespec* timeout, std::uint32_t value3) {
  return syscall(SYS_futex, word, op, value, timeout, nullptr, value3);
}

void InitEvent(int fd, bool manualReset, bool initialState) {
  TEventLayout layout{initialState ? 1u : 0u, kEventMagic, manualReset ? 1u : 0u, 0};
  if (ftruncate(fd, sizeof layout) != 0 || pwrite(fd, &layout, sizeof layout, 0) != ssize_t(sizeof layout))
    throw EOSError(errno, QStringLiteral("Event cannot be written: %1").arg(ErrnoText(errno)));
}

}  // namespace

TNamedEvent::TNamedEvent(std::unique_ptr<TObjectFile> file, QString name)
    : FFile(std::move(file)), FName(std::move(name)) {}
TNamedEvent::TNamedEvent(TNamedEvent&&) noexcept = default;
TNamedEvent& TNamedEvent::operator=(TNamedEvent&&) noexcept = default;
TNamedEvent::~TNamedEvent() = default;

TNamedEvent TNamedEvent::Create(const QString& name, bool manualReset, bool initialState,
                                const TSecurityAttributes* security) {
  return OpenIn(TRuntimeFolder::Own(), name, true, manualReset, initialState, security);
}

TNamedEvent TNamedEvent::Open(const QString& name) {
  return OpenIn(TRuntimeFolder::Own(), name, false, false, false, nullptr);
}

TNamedEvent TNamedEvent::OpenOfUser(uid_t uid, const QString& name) {
  return OpenIn(TRuntimeFolder::OfUser(uid), name, false, false, false, nullptr);
}

TNamedEvent TNamedEvent::OpenIn(TRuntimeFolder folder, const QString& name, bool create, bool manualReset,
                                bool initialState, const TSecurityAttributes* security) {
  const QByteArray fileName = NamedObjectFileName("ev", name);
  TOpenSpec spec;
  spec.Create = create;
  spec.Transient = true;
  spec.Mode = OwnerMode(security);
  spec.MinSize = sizeof(TEventLayout);
  spec.Init = [&](int fd) { InitEvent(fd, manualReset, initialState); };
  auto file = OpenObject(std::move(folder), fileName, spec);
  void* map = mmap(nullptr, sizeof(TEventLayout), PROT_READ | PROT_WRITE, MAP_SHARED, file->Fd, 0);
  if (map == MAP_FAILED) RaiseObject(errno, fileName, ErrnoText(errno));
  file->Mapping = map;
  file->MappingSize = sizeof(TEventLayout);
  if (static_cast<TEventLayout*>(map)->Magic != kEventMagic)
    RaiseObject(EINVAL, fileName, QStringLiteral("is not an event"));
  return TNamedEvent(std::move(file), name);
}

bool TNamedEvent::AlreadyExisted() const {
  return FFile->Existed;
}

bool TNamedEvent::ManualReset() const {
  return static_cast<const TEventLayout*>(FFile->Mapping)->Manual != 0;
}

std::uint32_t* TNamedEvent::Word() const {
  return &static_cast<TEventLayout*>(FFile->Mapping)->State;
}

void TNamedEvent::SetEvent() {
  std::atomic_ref<std::uint32_t>(*Word()).store(1);
  // Every waiter re-checks; those that lose an auto-reset race simply wait again.
  Futex(Word(), FUTEX_WAKE, INT_MAX, nullptr, 0);
}

void TNamedEvent::ResetEvent() {
  std::atomic_ref<std::uint32_t>(*Word()).store(0);
}

bool TNamedEvent::IsSet() const {
  return std::atomic_ref<std::uint32_t>(*Word()).load() != 0;
}

bool TNamedEvent::WaitFor(std::uint32_t timeoutMs) {
  std::atomic_ref<std::uint32_t> state(*Word());
  const bool manual = ManualReset();
  auto take = [&] {
    if (manual) return state.load() != 0;
    std::uint32_t expected = 1;
    return state.compare_exchange_strong(expected, 0);
  };
  const timespec deadline = DeadlineAfter(timeoutMs);
  for (;;) {
    if (take()) return true;
    if (timeoutMs == 0) return false;
    // Process-shared futex with an absolute monotonic deadline, so spurious wake-ups and
    // signals do not stretch the wait.
    long rc = Futex(Word(), FUTEX_WAIT_BITSET, 0, timeoutMs == kWaitInfinite ? nullptr : &deadline,
                    FUTEX_BITSET_MATCH_ANY);
    if (rc != 0 && errno == ETIMEDOUT) return take();
    if (rc != 0 && errno != EAGAIN && errno != EINTR)
      throw EOSError(errno, QStringLiteral("Wait for event %1 failed: %2").arg(FName, ErrnoText(errno)));
  }
}

// ---------------------------------------------------------------------------------
// Mutexes

namespace NamedObjectsDetail {

// One per process and mutex file: the thread ownership shared by all handles of this
// process, and the open file that holds the OFD lock for them.
struct TMutexState {
  int Fd = -1;
  pid_t Pid = 0;
  dev_t Dev = 0;
  ino_t Ino = 0;
  std::mutex Lock;
  std::condition_variable Released;
  std::thread::id Owner;
  unsigned Count = 0;

  ~TMutexState();
};

namespace {
std::mutex gRegistryLock;
using TRegistry = std::map<std::pair<dev_t, ino_t>, std::weak_ptr<TMutexState>>;
// Never destroyed: a mutex kept by some other static may be released at exit after
// this unit's statics are gone. It lives in static storage rather than on the heap, so
// a library holding this unit can be unloaded without leaving it unreachable.
TRegistry& Registry() {
  alignas(TRegistry) static unsigned char storage[sizeof(TRegistry)];
  static TRegistry* registry = ::new (storage) TRegistry;
  return *registry;
}
}  // namespace

TMutexState::~TMutexState() {
  {
    std::lock_guard<std::mutex> guard(gRegistryLock);
    auto it = Registry().find({Dev, Ino});
    if (it != Registry().end() && it->second.expired() && Pid == getpid()) Registry().erase(it);
  }
  if (Fd >= 0) close(Fd);
}

std::shared_ptr<TMutexState> StateFor(const TObjectFile& file) {
  struct stat st;
  if (fstat(file.Fd, &st) != 0) RaiseObject(errno, file.FileName, ErrnoText(errno));
  std::lock_guard<std::mutex> guard(gRegistryLock);
  auto& slot = Registry()[{st.st_dev, st.st_ino}];
  // A forked child inherits the parent's state and its open file, whose OFD lock is the
  // parent's too: the child needs its own.
  if (auto state = slot.lock(); state && state->Pid == getpid()) return state;
  // Its own open file, so the handles' user locks and the ownership lock stay apart.
  int fd = openat(file.Folder.Fd(), file.FileName.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) RaiseObject(errno, file.FileName, ErrnoText(errno));
  struct stat check;
  if (fstat(fd, &check) != 0 || check.st_dev != st.st_dev || check.st_ino != st.st_ino) {
    close(fd);
    RaiseObject(EAGAIN, file.FileName, QStringLiteral("was replaced while being opened"));
  }
  auto state = std::make_shared<TMutexState>();
  state->Fd = fd;
  state->Pid = getpid();
  state->Dev = st.st_dev;
  state->Ino = st.st_ino;
  slot = state;
  return state;
}

}  // namespace NamedObjectsDetail

using NamedObjectsDetail::TMutexState;

TNamedMutex::TNamedMutex(std::unique_ptr<TObjectFile> file, QString name)
    : FFile(std::move(file)), FState(NamedObjectsDetail::StateFor(*FFile)), FName(std::move(name)) {}
TNamedMutex::TNamedMutex(TNamedMutex&&) noexcept = default;
TNamedMutex& TNamedMutex::operator=(TNamedMutex&&) noexcept = default;
TNamedMutex::~TNamedMutex() {
  FState.reset();  // before the file, which may then be removed
}

TNamedMutex TNamedMutex::Create(const QString& name, bool initialOwner, const TSecurityAttributes* security) {
  TOpenSpec spec;
  spec.Create = true;
  spec.Mode = OwnerMode(security);
  TNamedMutex mutex(OpenObject(TRuntimeFolder::Own(), NamedObjectFileName("mx", name), spec), name);
  // As with a first creator only: an existing mutex is not taken by asking to create it.
  if (initialOwner && !mutex.AlreadyExisted()) mutex.Acquire(kWaitInfinite);
  return mutex;
}

TNamedMutex TNamedMutex::Open(const QString& name) {
  TOpenSpec spec;
  spec.Create = false;
  return TNamedMutex(OpenObject(TRuntimeFolder::Own(), NamedObjectFileName("mx", name), spec), name);
}

bool TNamedMutex::AlreadyExisted() const {
  return FFile->Existed;
}

bool TNamedMutex::Acquire(std::uint32_t timeoutMs) {
  TMutexState& s = *FState;
  const auto me = std::this_thread::get_id();
  const bool infinite = timeoutMs == kWaitInfinite;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(infinite ? 0 : timeoutMs);
  {
    std::unique_lock<std::mutex> lock(s.Lock);
    if (s.Owner == me) {
      ++s.Count;
      return true;
    }
    auto free = [&] { return s.Count == 0; };
    if (infinite)
      s.Released.wait(lock, free);
    else if (!s.Released.wait_until(lock, deadline, free))
      return false;
    s.Owner = me;
    s.Count = 1;
  }
  // This thread now speaks for the process; take the lock other processes see.
  bool got = false;
  try {
    if (infinite) {
      got = SetLock(s.Fd, F_WRLCK, kOwnerByte, true);
    } else {
      // OFD locks have no timed wait: poll with a short, growing pause.
      auto pause = std::chrono::microseconds(200);
      for (;;) {
        got = SetLock(s.Fd, F_WRLCK, kOwnerByte, false);
        auto now = std::chrono::steady_clock::now();
        if (got || now >= deadline) break;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::microseconds(10000));
      }
    }
  } catch (...) {
    got = false;
    std::lock_guard<std::mutex> lock(s.Lock);
    s.Owner = {};
    s.Count = 0;
    s.Released.notify_one();
    throw;
  }
  if (!got) {
    std::lock_guard<std::mutex> lock(s.Lock);
    s.Owner = {};
    s.Count = 0;
    s.Released.notify_one();
  }
  return got;
}

void TNamedMutex::Release() {
  TMutexState& s = *FState;
  std::lock_guard<std::mutex> lock(s.Lock);
  if (s.Owner != std::this_thread::get_id() || s.Count == 0)
    throw EInvalidOperation(QStringLiteral("Attempt to release mutex not owned by caller."));
  if (--s.Count == 0) {
    SetLock(s.Fd, F_UNLCK, kOwnerByte, true);
    s.Owner = {};
    s.Released.notify_one();
  }
}

// ---------------------------------------------------------------------------------
// Shared segments

TSharedView::TSharedView(TSharedView&& other) noexcept
    : FData(std::exchange(other.FData, nullptr)), FSize(std::exchange(other.FSize, 0)) {}

TSharedView& TSharedView::operator=(TSharedView&& other) noexcept {
  if (this != &other) {
    Reset();
    FData = std::exchange(other.FData, nullptr);
    FSize = std::exchange(other.FSize, 0);
  }
  return *this;
}

TSharedView::~TSharedView() {
  Reset();
}

void TSharedView::Reset() {
  if (FData) munmap(FData, FSize);
  FData = nullptr;
  FSize = 0;
}

TNamedSharedMemory::TNamedSharedMemory(std::unique_ptr<TObjectFile> file, QString name)
    : FFile(std::move(file)), FName(std::move(name)) {}
TNamedSharedMemory::TNamedSharedMemory(TNamedSharedMemory&&) noexcept = default;
TNamedSharedMemory& TNamedSharedMemory::operator=(TNamedSharedMemory&&) noexcept = default;
TNamedSharedMemory::~TNamedSharedMemory() = default;

TNamedSharedMemory TNamedSharedMemory::Create(const QString& name, std::uint32_t size,
                                              const TSecurityAttributes* security) {
  const QByteArray fileName = NamedObjectFileName("shm", name);
  if (size == 0) RaiseObject(EINVAL, fileName, QStringLiteral("cannot have size 0"));
  TOpenSpec spec;
  spec.Create = true;
  spec.Transient = false;
  spec.Mode = OwnerMode(security);
  spec.Init = [&](int fd) {
    if (ftruncate(fd, off_t(size)) != 0) RaiseObject(errno, fileName, ErrnoText(errno));
  };
  auto file = OpenObject(TRuntimeFolder::Own(), fileName, spec);
  struct stat st;
  if (fstat(file->Fd, &st) != 0) RaiseObject(errno, fileName, ErrnoText(errno));
  // Growing keeps every view of the others valid; shrinking would make them fault.
  if (st.st_size < off_t(size) && ftruncate(file->Fd, off_t(size)) != 0)
    RaiseObject(errno, fileName, ErrnoText(errno));
  return TNamedSharedMemory(std::move(file), name);
}

TNamedSharedMemory TNamedSharedMemory::Open(const QString& name) {
  TOpenSpec spec;
  spec.Create = false;
  spec.Transient = false;
  return TNamedSharedMemory(OpenObject(TRuntimeFolder::Own(), NamedObjectFileName("shm", name), spec), name);
}

bool TNamedSharedMemory::Remove(const QString& name) {
  const QByteArray fileName = NamedObjectFileName("shm", name);
  TRuntimeFolder folder = TRuntimeFolder::Own();
  if (unlinkat(folder.Fd(), fileName.constData(), 0) == 0) return true;
  if (errno == ENOENT) return false;
  RaiseObject(errno, fileName, ErrnoText(errno));
}

namespace {
// Removes the files the test picks that are not newer than the cutoff and that no
// process holds. Returns how many went.
int SweepUnheld(const std::function<bool(const QByteArray&)>& AMatches, time_t ACutoff) {
  TRuntimeFolder folder = TRuntimeFolder::Own();
  int dirFd = dup(folder.Fd());
  if (dirFd < 0) return 0;
  DIR* dir = fdopendir(dirFd);
  if (!dir) {
    close(dirFd);
    return 0;
  }
  lseek(dirFd, 0, SEEK_SET);
  int removed = 0;
  while (dirent* entry = readdir(dir)) {
    const QByteArray name(entry->d_name);
    if (!AMatches(name)) continue;
    struct stat st;
    if (fstatat(folder.Fd(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_mtime > ACutoff)
      continue;
    int fd = openat(folder.Fd(), entry->d_name, O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    try {
      if (SetLock(fd, F_WRLCK, kGateByte, false) && !OthersHold(fd, kUsersByte) &&
          SameFile(folder.Fd(), name, fd) && unlinkat(folder.Fd(), entry->d_name, 0) == 0)
        ++removed;
    } catch (...) {
      // A file that cannot be tested is left alone.
    }
    close(fd);
  }
  closedir(dir);
  return removed;
}
}  // namespace

int TNamedEvent::SweepAbandoned(const QString& APrefix) {
  const QByteArray prefix = NamedObjectFileName("ev", APrefix);
  return SweepUnheld([&](const QByteArray& AName) { return AName.startsWith(prefix); }, time(nullptr));
}

int TNamedSharedMemory::SweepStale(std::int64_t maxAgeSeconds) {
  return SweepUnheld([](const QByteArray& AName) { return AName.startsWith("shm.") || AName.startsWith(".new-"); },
                     time(nullptr) - time_t(maxAgeSeconds));
}

bool TNamedSharedMemory::AlreadyExisted() const {
  return FFile->Existed;
}

std::int64_t TNamedSharedMemory::Size() const {
  struct stat st;
  if (fstat(FFile->Fd, &st) != 0) RaiseObject(errno, FFile->FileName, ErrnoText(errno));
  return st.st_size;
}

TSharedView TNamedSharedMemory::Map(std::int64_t size) const {
  // A view past the end of the file would raise SIGBUS on first touch.
  const std::int64_t actual = Size();
  if (size <= 0 || size > actual)
    RaiseObject(EINVAL, FFile->FileName,
                QStringLiteral("a view of %1 bytes does not fit its %2 bytes").arg(size).arg(actual));
  void* data = mmap(nullptr, std::size_t(size), PROT_READ | PROT_WRITE, MAP_SHARED, FFile->Fd, 0);
  if (data == MAP_FAILED) RaiseObject(errno, FFile->FileName, ErrnoText(errno));
  return TSharedView(data, std::size_t(size));
}

void TNamedSharedMemory::Unlink() const {
  if (SameFile(FFile->Folder.Fd(), FFile->FileName, FFile->Fd))
    unlinkat(FFile->Folder.Fd(), FFile->FileName.constData(), 0);
}
