/*
 * Turns messages, format strings, exceptions and standard codes into text lines and delivers them
 * to a file, to nobody or to a list of other logs. A Write call goes to the log's interpreter,
 * which drops it if the log is inactive, builds the text and hands it back to the same log's
 * OnSimpleWriteHandler. The file log stamps the line there, opens or changes its file as the time
 * requires and appends UTF-16 bytes; the composite log passes the finished text to its members.
 * File state is guarded by the log's sync lock, while the clock and the member list have locks of
 * their own.
 */
#include "foundation/logs/CommonLogs.h"

#include "foundation/platform/OSError.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/system/ShellTools.h"
#include "foundation/system/WinTools.h"

#include <QStringList>

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <typeinfo>

// ---- TThreadInterfaceList

void TThreadInterfaceList::Add(std::shared_ptr<IInterface> AItem) {
  std::lock_guard lock(FLock);
  FItems.push_back(std::move(AItem));
}

// Compares pointers, not contents, and takes out only the first match: an item added twice stays
// listed once. False means it was not in the list.
bool TThreadInterfaceList::Remove(const std::shared_ptr<IInterface>& AItem) {
  std::lock_guard lock(FLock);
  auto it = std::find(FItems.begin(), FItems.end(), AItem);
  if (it == FItems.end()) return false;
  FItems.erase(it);
  return true;
}

void TThreadInterfaceList::Clear() {
  std::vector<std::shared_ptr<IInterface>> released;
  {
    std::lock_guard lock(FLock);
    released.swap(FItems);
  }
  // Members are released outside the lock: a member's destructor may log.
}

int TThreadInterfaceList::Count() {
  std::lock_guard lock(FLock);
  return static_cast<int>(FItems.size());
}

// The copy shares ownership, so a caller can walk it without the lock while others add or remove;
// items removed meanwhile stay alive until the copy goes.
std::vector<std::shared_ptr<IInterface>> TThreadInterfaceList::Snapshot() {
  std::lock_guard lock(FLock);
  return FItems;
}

// ---- TLogParamsInterpreter

namespace {

// The class name and message of the exception being handled; empty texts when none
// is. Objects that are not exceptions give their type's name and no message.
void CurrentExceptionInfo(QString& AClassName, QString& AMessage, const void*& AAddress) {
  AClassName.clear();
  AMessage.clear();
  AAddress = nullptr;
  std::exception_ptr current = std::current_exception();
  if (!current) return;
  try {
    // Rethrowing is the way to get from an exception_ptr to a typed object; the handlers below end
    // it here, so nothing escapes to the caller.
    std::rethrow_exception(current);
  } catch (const Exception& e) {
    AClassName = QString::fromLatin1(e.ClassName());
    AMessage = e.Message();
    AAddress = &e;
  } catch (const std::exception& e) {
    AClassName = ExceptionClassName(e);
    AMessage = QString::fromLocal8Bit(e.what());
    AAddress = &e;
  } catch (...) {
    // No handler type matched, so only the runtime's type record is left to ask; it is available
    // because this still runs inside a handler.
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (type) {
      int status = 0;
      char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
      // If demangling fails, the raw type name is used. The text is copied before the buffer,
      // which is allocated with malloc, is freed; freeing null is harmless.
      AClassName = QString::fromLatin1(status == 0 && demangled ? demangled : type->name());
      std::free(demangled);
    }
  }
}

}  // namespace

QString LogExceptionText(const std::exception& e) {
  QString message;
  QString stack;
  if (auto* ex = dynamic_cast<const Exception*>(&e)) {
    message = ex->Message();
    stack = ex->StackTrace();
  } else {
    message = QString::fromLocal8Bit(e.what());
  }
  return Format(QStringLiteral("%s: %s. Stack: %s"), {ExceptionClassName(e), message, stack});
}

// The host is kept as a plain pointer and not called here, because TCustomLog passes itself while
// it is still being constructed. It also owns this object, so the pointer stays valid.
TLogParamsInterpreter::TLogParamsInterpreter(ICustomLogImp* AHost) : FHost(AHost) {
  Assert(AHost != nullptr, QStringLiteral("Host is not assigned"));
}

void TLogParamsInterpreter::Write(const QString& AMessage) {
  // Checked before any formatting, so an inactive log does not pay for building the text. The
  // other overloads do the same.
  if (!FHost->GetActive()) return;
  FHost->OnSimpleWriteHandler(AMessage);
}

void TLogParamsInterpreter::Write(const QString& AFormat, std::span<const TVarRec> AArgs) {
  if (!FHost->GetActive()) return;
  FHost->OnSimpleWriteHandler(Format(AFormat, AArgs));
}

void TLogParamsInterpreter::Write(const std::exception& e) {
  if (!FHost->GetActive()) return;
  FHost->OnSimpleWriteHandler(LogExceptionText(e));
}

void TLogParamsInterpreter::Write(TLogStdMessageType AMessageType) {
  if (!FHost->GetActive()) return;
  switch (AMessageType) {
    case TLogStdMessageType::lsmException: {
      // Has to be called while an exception is being handled; otherwise the line is written with
      // an empty class name and message.
      QString className;
      QString message;
      const void* address = nullptr;
      CurrentExceptionInfo(className, message, address);
      FHost->OnSimpleWriteHandler(Format(QStringLiteral("Exception class %s message \"%s\" on address %p"),
                                         {className, message, address}));
      return;
    }
    case TLogStdMessageType::lsmWinError:
      FHost->OnSimpleWriteHandler(Format(QStringLiteral("Error %s"), {GetLastWinErrorMessageString()}));
      return;
  }
  // Reached only by a value outside the enumeration: a code of 7 gives "Unknown standard message
  // code 7".
  FHost->OnSimpleWriteHandler(
      Format(QStringLiteral("Unknown standard message code %d"), {static_cast<int>(AMessageType)}));
}

// ---- TLogDTToStrInterpreter

TLogDTToStrInterpreter::TLogDTToStrInterpreter() {
  FillFormatSettingsFromLocale(FFormatSettings);
}

QString TLogDTToStrInterpreter::GetRecordDT(TDateTime ADT) const {
  return FormatDateTime(FLogTimeFormat, ADT, FFormatSettings);
}

// Replaces each <pattern> in the name by the formatted time. For "log<hh>.txt" at 7 o'clock, open
// is 3 and close is 6, the pattern is "hh", the four characters from 3 become "07", and the search
// goes on at 5 in "log07.txt".
QString TLogDTToStrInterpreter::GetFileDT(TDateTime ADT) const {
  QString result = FFileName;
  qsizetype open = result.indexOf(QLatin1Char('<'));
  while (open >= 0) {
    const qsizetype close = result.indexOf(QLatin1Char('>'), open + 1);
    // A '<' without its '>' stays in the name, and OpenFile then refuses that name.
    if (close < 0) break;
    const QString formatted = FormatDateTime(result.mid(open + 1, close - open - 1), ADT, FFormatSettings);
    result.replace(open, close - open + 1, formatted);
    // Go on after the inserted text: it may be shorter than its pattern.
    open = result.indexOf(QLatin1Char('<'), open + formatted.size());
  }
  return result;
}

// ---- TCustomLog

TCustomLog::TCustomLog() : FParamsInterperter(std::make_unique<TLogParamsInterpreter>(this)) {
  // Stored directly: a derived SetActive must not run before its own parts exist.
  FActive.SetValue(true);
}

TCustomLog::~TCustomLog() = default;

void TCustomLog::Write(const QString& AMessage) {
  FParamsInterperter->Write(AMessage);
}

void TCustomLog::Write(const QString& AFormat, std::span<const TVarRec> AArgs) {
  FParamsInterperter->Write(AFormat, AArgs);
}

void TCustomLog::Write(const std::exception& e) {
  FParamsInterperter->Write(e);
}

void TCustomLog::Write(TLogStdMessageType AMessageType) {
  FParamsInterperter->Write(AMessageType);
}

void TCustomLog::SetActive(bool AValue) {
  FActive.SetValue(AValue);
}

TLogEventType TCustomLog::GetLogEventType() {
  TReadGuard guard(sync);
  return FLogEventType;
}

void TCustomLog::SetLogEventType(TLogEventType AValue) {
  TWriteGuard guard(sync);
  FLogEventType = AValue;
}

void TCustomLog::SetClock(TLogClock AClock) {
  std::lock_guard lock(FClockLock);
  FClock = std::move(AClock);
}

TDateTime TCustomLog::CurrentTime() {
  // The clock is copied under its lock but called after the lock is released, so a clock that
  // itself calls SetClock or takes long blocks nobody. Without a clock the system time is used.
  TLogClock clock;
  {
    std::lock_guard lock(FClockLock);
    clock = FClock;
  }
  return clock ? clock() : Now();
}

// ---- TFileLog

namespace {

QString CurrentFolder() {
  QByteArray buffer(4096, '\0');
  while (::getcwd(buffer.data(), static_cast<size_t>(buffer.size())) == nullptr) {
    // Only a too small buffer is worth another try. It doubles from 4096 bytes, and once it has
    // passed 1 MB, or on any other error, the root folder is the answer.
    if (errno != ERANGE || buffer.size() > (1 << 20)) return QStringLiteral("/");
    buffer.resize(buffer.size() * 2);
  }
  return PathCodec::Decode(buffer.constData(), qstrlen(buffer.constData()));
}

// Creates every missing folder of the path; false when one cannot be made.
bool ForceFolders(const QString& AFolder) {
  const QStringList parts = AFolder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  QString path;
  for (const QString& part : parts) {
    path += QLatin1Char('/') + part;
    const QByteArray encoded = PathCodec::Encode(path);
    // An existing entry is accepted whatever it is; the stat at the end makes sure that the whole
    // path really is a folder.
    if (::mkdir(encoded.constData(), 0777) == 0 || errno == EEXIST) continue;
    return false;
  }
  struct stat st {};
  return ::stat(PathCodec::Encode(AFolder.isEmpty() ? QStringLiteral("/") : AFolder).constData(), &st) == 0 &&
         S_ISDIR(st.st_mode);
}

// Writes all bytes at the offset (positioned) or at the end; false on any failure.
bool WriteAll(int AHandle, const char* AData, qint64 ASize, qint64* AOffset) {
  // A call may take only part of the bytes, so the loop goes on from what is done. The caller's
  // offset is read but not moved; advancing it is the caller's task.
  qint64 done = 0;
  while (done < ASize) {
    const ssize_t n =
        AOffset ? ::pwrite(AHandle, AData + done, static_cast<size_t>(ASize - done), *AOffset + done)
                : ::write(AHandle, AData + done, static_cast<size_t>(ASize - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Zero bytes written counts as a failure, since trying again could loop forever.
    if (n == 0) return false;
    done += n;
  }
  return true;
}

// Writes the low byte first whatever the machine's byte order, matching the FF FE mark at the
// start of new files: U+20AC becomes AC 20.
QByteArray EncodeUtf16LE(const QString& AText) {
  QByteArray bytes(AText.size() * 2, Qt::Uninitialized);
  char* out = bytes.data();
  for (QChar c : AText) {
    const char16_t unit = c.unicode();
    *out++ = static_cast<char>(unit & 0xFF);
    *out++ = static_cast<char>(unit >> 8);
  }
  return bytes;
}

}  // namespace

TFileLog::TFileLog(const QString& AFileName, bool AOverlappedAccess, TLogClock AClock)
    : FOverlappedAccess(AOverlappedAccess) {
  // No file is opened during construction; the name is only stored, and the first write opens it.
  if (AClock) SetClock(std::move(AClock));
  SetFileName(AFileName);
}

TFileLog::~TFileLog() {
  TWriteGuard guard(sync);
  CloseFile();
}

QString TFileLog::ExpandFileNameTemplate(const QString& ATemplate) {
  // Templates are written with '\' between folders, as the settings give them.
  QString result = ATemplate;
  result.replace(QLatin1Char('\\'), QLatin1Char('/'));
  if (result.contains(QLatin1String("{$UserData}"), Qt::CaseInsensitive))
    result.replace(QLatin1String("{$UserData}"), GetUserSettingsPathPrefix(), Qt::CaseInsensitive);
  if (result.contains(QLatin1String("{$LocalUserData}"), Qt::CaseInsensitive))
    result.replace(QLatin1String("{$LocalUserData}"), GetLocalUserSettingsPathPrefix(), Qt::CaseInsensitive);
  // An empty name stays empty instead of turning into the current folder; OpenFile then opens
  // nothing.
  if (result.isEmpty()) return result;
  // A relative name is fixed to the folder that is current now, so a later change of folder does
  // not move the log.
  if (!result.startsWith(QLatin1Char('/'))) result = CurrentFolder() + QLatin1Char('/') + result;
  return NormalizeAbsolutePath(result);
}

void TFileLog::SetFileName(const QString& AValue) {
  const QString expanded = ExpandFileNameTemplate(AValue);
  TWriteGuard guard(sync);
  // Setting the same name again keeps the open file. The comparison is between expanded templates,
  // with their <...> parts still unformatted.
  if (expanded == FFileName) return;
  CloseFile();
  FFileName = expanded;
  FDTInterpreter.SetFileName(expanded);
}

void TFileLog::SetFormatSettings(const TFormatSettings& AValue) {
  TWriteGuard guard(sync);
  FDTInterpreter.SetFormatSettings(AValue);
}

QString TFileLog::GetFileName() {
  TReadGuard guard(sync);
  return FFileName;
}

QString TFileLog::GetOpenedFileName() {
  TReadGuard guard(sync);
  return FOpenedFileName;
}

QString TFileLog::GetCurrentFileName() {
  const TDateTime now = CurrentTime();
  TReadGuard guard(sync);
  return FDTInterpreter.GetFileDT(now);
}

// Switching off closes the file. Switching on opens nothing; the next write does.
void TFileLog::SetActive(bool AValue) {
  if (!AValue) {
    TWriteGuard guard(sync);
    CloseFile();
  }
  TCustomLog::SetActive(AValue);
}

void TFileLog::CloseFile() {
  if (FFileHandle < 0) return;
  ::close(FFileHandle);
  FFileHandle = -1;
  FOpened.SetValue(false);
}

// The caller holds the write lock and has no file open. Failure shows only as a handle that stays
// negative, so the next write tries again.
void TFileLog::OpenFile(TDateTime ANow) {
  const QString name = FDTInterpreter.GetFileDT(ANow);
  FOpenedFileName = name;
  FOpened.SetValue(false);
  // A date part left unformatted is no file name.
  if (name.isEmpty() || name.contains(QLatin1Char('<')) || name.contains(QLatin1Char('>'))) return;
  const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
  if (slash > 0 && !ForceFolders(name.left(slash))) return;

  const QByteArray encoded = PathCodec::Encode(name);
  // Positioned writes must go without O_APPEND, because Linux appends such writes to the end and
  // ignores their offset.
  const int baseFlags = O_WRONLY | O_CLOEXEC | (FOverlappedAccess ? 0 : O_APPEND);
  // Exclusive creation first tells whether this log made the file, with no race.
  bool created = true;
  int handle;
  do handle = ::open(encoded.constData(), baseFlags | O_CREAT | O_EXCL, 0666);
  while (handle < 0 && errno == EINTR);
  if (handle < 0 && errno == EEXIST) {
    created = false;
    do handle = ::open(encoded.constData(), baseFlags);
    while (handle < 0 && errno == EINTR);
  }
  if (handle < 0) return;
  struct stat st {};
  // Only regular files are accepted; a device or pipe opened under this name is closed again.
  if (::fstat(handle, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(handle);
    return;
  }
  ::posix_fadvise(handle, 0, 0, POSIX_FADV_SEQUENTIAL);
  FFileHandle = handle;
  FOpened.SetValue(true);
  const off_t end = ::lseek(handle, 0, SEEK_END);
  // Positioned writing starts behind the existing contents, so an older log is continued, not
  // overwritten.
  if (FOverlappedAccess) FOverlapped = end < 0 ? 0 : end;
  // Only a file created just now gets the byte order mark; in an existing file it would land in
  // the middle of the text.
  if (created) {
    static const char kBom[2] = {'\xFF', '\xFE'};
    if (FOverlappedAccess) {
      WriteAll(handle, kBom, 2, &FOverlapped);
      FOverlapped += 2;
    } else {
      WriteAll(handle, kBom, 2, nullptr);
    }
  }
}

void TFileLog::EnsureOpened(TDateTime ANow) {
  if (FFileHandle >= 0) {
    // With a time pattern the name changes as time passes: for "log<hh>.txt" the first write after
    // 8 o'clock closes "log07.txt" and opens "log08.txt".
    if (FOpenedFileName == FDTInterpreter.GetFileDT(ANow)) return;
    CloseFile();
  }
  OpenFile(ANow);
}

bool TFileLog::OnSimpleWriteHandler(const QString& AMessage) {
  if (!GetActive()) return true;
  // One reading of the time serves both the file name and the record's stamp, so a record written
  // right at a change of hour or day lands in the file that matches its stamp.
  const TDateTime now = CurrentTime();
  TWriteGuard guard(sync);
  EnsureOpened(now);
  if (FFileHandle < 0) return false;
  const QByteArray record = EncodeUtf16LE(FDTInterpreter.GetRecordDT(now) + AMessage + QLatin1String("\r\n"));
  if (FOverlappedAccess) {
    const bool written = WriteAll(FFileHandle, record.constData(), record.size(), &FOverlapped);
    // The offset moves on even after a failure, so one bad record never shifts later ones.
    FOverlapped += record.size();
    return written;
  }
  return WriteAll(FFileHandle, record.constData(), record.size(), nullptr);
}

// ---- TNullLog

TNullLog::TNullLog() {
  // The base constructor has just made the log active; this turns it off, so the interpreter drops
  // messages before formatting them.
  FActive.SetValue(false);
}

bool TNullLog::OnSimpleWriteHandler(const QString&) {
  return true;
}

// ---- TCompositeLog

TCompositeLog::TCompositeLog() : FLogList(std::make_shared<TThreadInterfaceList>()) {}

TCompositeLog::~TCompositeLog() = default;

// Members get the text already formatted, the last added first, and each applies its own active
// check and time stamp. The list stays locked for the whole walk, so members cannot be added or
// removed during a write.
bool TCompositeLog::OnSimpleWriteHandler(const QString& AMessage) {
  if (!GetActive()) return true;
  TThreadInterfaceList::TLockGuard lock(*FLogList);
  const auto& items = FLogList->Items();
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    // List items that are not logs give null here and are skipped.
    auto member = std::dynamic_pointer_cast<ICustomLogImp>(*it);
    if (member && !member->OnSimpleWriteHandler(AMessage)) return false;
  }
  return true;
}

void TCompositeLog::SetActive(bool AValue) {
  {
    TThreadInterfaceList::TLockGuard lock(*FLogList);
    const auto& items = FLogList->Items();
    for (auto it = items.rbegin(); it != items.rend(); ++it)
      if (auto member = std::dynamic_pointer_cast<ICustomLogImp>(*it)) member->SetActive(AValue);
  }
  TCustomLog::SetActive(AValue);
}

void TCompositeLog::SetLogEventType(TLogEventType AValue) {
  TWriteGuard guard(sync);
  // Working on a snapshot means the list lock is already released when the members' own setters
  // run.
  const auto members = FLogList->Snapshot();
  for (auto it = members.rbegin(); it != members.rend(); ++it)
    if (auto member = std::dynamic_pointer_cast<ICustomLogImp>(*it)) member->SetLogEventType(AValue);
  TCustomLog::SetLogEventType(AValue);
}
