#pragma once
// The logging interfaces of the system and the logs that share one base.
//
// A log is written through IWriteLog in four forms (a text, a format with
// arguments, an exception, a standard message). The forms are turned into one
// finished text by the log's parameter interpreter, and each concrete log decides
// in OnSimpleWriteHandler what to do with that text: the file log appends a
// time-stamped UTF-16 record, the null log drops it, the composite fans it out.
//
// Logs are owned by std::shared_ptr (make them with std::make_shared); a caller that
// keeps any interface of a log keeps the whole log alive.

#include "foundation/core/SimpleClasses.h"
#include "foundation/rtl/DateTime.h"
#include "foundation/rtl/Format.h"
#include "foundation/threads/MREWSync.h"
#include "foundation/threads/SafeValues.h"

#include <QString>

#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

enum class TLogEventType { letUnknown, letMain, letError, letTrace, letDebug };
enum class TLogStdMessageType { lsmException, lsmWinError };

class IWriteLog : public virtual IInterface {
 public:
  static constexpr const char* IID = "{9CF766FA-6940-4877-BA59-41289181ADF4}";
  virtual void Write(const QString& AMessage) = 0;
  // A format that does not match its arguments raises the formatter's EConvertError.
  virtual void Write(const QString& AFormat, std::span<const TVarRec> AArgs) = 0;
  void Write(const QString& AFormat, std::initializer_list<TVarRec> AArgs) {
    Write(AFormat, std::span<const TVarRec>(AArgs.begin(), AArgs.size()));
  }
  virtual void Write(const std::exception& e) = 0;
  // lsmException is only meaningful inside a catch block.
  virtual void Write(TLogStdMessageType AMessageType) = 0;
};
using IWriteLogPtr = std::shared_ptr<IWriteLog>;

class ICustomLogImp : public virtual IInterface {
 public:
  static constexpr const char* IID = "{6BDB07BB-2BBC-4A30-87FE-7BB16CE1F3F6}";
  virtual bool GetActive() = 0;
  virtual void SetActive(bool AValue) = 0;
  virtual TLogEventType GetLogEventType() = 0;
  virtual void SetLogEventType(TLogEventType AValue) = 0;
  // Takes one finished text; false when the log could not store it.
  virtual bool OnSimpleWriteHandler(const QString& AMessage) = 0;
};
using ICustomLogImpPtr = std::shared_ptr<ICustomLogImp>;

class IFileLog : public virtual IInterface {
 public:
  static constexpr const char* IID = "{EDEAC761-97E9-4E97-A57A-F078000608CD}";
  // The name the log writes to now (date parts filled in).
  virtual QString GetCurrentFileName() = 0;
};

// A list of interfaces with its own re-entrant lock. Single operations lock for
// themselves; Lock/Unlock (or TLockGuard) hold the list across several.
class TThreadInterfaceList {
 public:
  void Add(std::shared_ptr<IInterface> AItem);
  // Removes the first entry that is the same object; false when there is none.
  bool Remove(const std::shared_ptr<IInterface>& AItem);
  void Clear();
  int Count();
  // A copy of the entries, oldest first.
  std::vector<std::shared_ptr<IInterface>> Snapshot();

  void Lock() { FLock.lock(); }
  void Unlock() { FLock.unlock(); }
  // The entries themselves: only between Lock and Unlock.
  std::vector<std::shared_ptr<IInterface>>& Items() { return FItems; }

  class TLockGuard {
   public:
    explicit TLockGuard(TThreadInterfaceList& AList) : FList(AList) { FList.Lock(); }
    ~TLockGuard() { FList.Unlock(); }
    TLockGuard(const TLockGuard&) = delete;
    TLockGuard& operator=(const TLockGuard&) = delete;

   private:
    TThreadInterfaceList& FList;
  };

 private:
  std::recursive_mutex FLock;
  std::vector<std::shared_ptr<IInterface>> FItems;
};

class ICompositeLog : public virtual IInterface {
 public:
  static constexpr const char* IID = "{1BB6868C-0598-4E7E-B82D-DC721D4817EF}";
  virtual std::shared_ptr<TThreadInterfaceList> GetLogList() = 0;
};

// The time source of the logs; tests inject a fixed or stepping clock.
using TLogClock = std::function<TDateTime()>;

// Carries out the IWriteLog forms for the log that owns it. It holds its host
// without counting: the host owns it and outlives it.
class TLogParamsInterpreter {
 public:
  // A null host fails the assertion "Host is not assigned".
  explicit TLogParamsInterpreter(ICustomLogImp* AHost);
  TLogParamsInterpreter(const TLogParamsInterpreter&) = delete;
  TLogParamsInterpreter& operator=(const TLogParamsInterpreter&) = delete;

  ICustomLogImp* Host() const { return FHost; }

  void Write(const QString& AMessage);
  void Write(const QString& AFormat, std::span<const TVarRec> AArgs);
  void Write(const std::exception& e);
  void Write(TLogStdMessageType AMessageType);

 private:
  ICustomLogImp* const FHost;
};

// The text the exception form writes: "<class>: <message>. Stack: <stack>".
QString LogExceptionText(const std::exception& e);

// Record time stamps and date-dependent file names.
class TLogDTToStrInterpreter {
 public:
  // With the settings of the user's locale.
  TLogDTToStrInterpreter();

  // "hh:nn:ss.zzz " (with the trailing blank) of the date-time, each ':' written as
  // the settings' time separator.
  QString GetRecordDT(TDateTime ADT) const;
  // FileName with every "<pattern>" replaced by the date-time formatted with it; an
  // unmatched '<' and everything after it stay as they are.
  QString GetFileDT(TDateTime ADT) const;

  const QString& FileName() const { return FFileName; }
  void SetFileName(const QString& AValue) { FFileName = AValue; }
  const TFormatSettings& FormatSettings() const { return FFormatSettings; }
  void SetFormatSettings(const TFormatSettings& AValue) { FFormatSettings = AValue; }

 private:
  const QString FLogTimeFormat = QStringLiteral("hh:nn:ss.zzz ");
  QString FFileName;
  TFormatSettings FFormatSettings;
};

// The common base of the logs. Construction leaves a log active and not opened.
class TCustomLog : public TCountedInterfacedObject, public IWriteLog, public ICustomLogImp {
 public:
  TCustomLog();
  ~TCustomLog() override;

  // IWriteLog: served by the parameter interpreter.
  void Write(const QString& AMessage) override;
  void Write(const QString& AFormat, std::span<const TVarRec> AArgs) override;
  using IWriteLog::Write;
  void Write(const std::exception& e) override;
  void Write(TLogStdMessageType AMessageType) override;

  // ICustomLogImp
  bool GetActive() override { return FActive.GetValue(); }
  void SetActive(bool AValue) override;
  TLogEventType GetLogEventType() override;
  void SetLogEventType(TLogEventType AValue) override;
  bool OnSimpleWriteHandler(const QString& AMessage) override = 0;

  bool Active() { return GetActive(); }
  bool GetOpened() const { return FOpened.GetValue(); }
  bool Opened() const { return GetOpened(); }
  TLogParamsInterpreter& ParamsInterperter() { return *FParamsInterperter; }

  // The clock every time stamp of this log is taken from (the local time by default).
  void SetClock(TLogClock AClock);
  TDateTime CurrentTime();

 protected:
  TMREWSync sync;
  std::unique_ptr<TLogParamsInterpreter> FParamsInterperter;
  TSafeBoolean FActive;
  TSafeBoolean FOpened;
  TLogEventType FLogEventType = TLogEventType::letUnknown;

 private:
  std::mutex FClockLock;
  TLogClock FClock;
};

// Appends one UTF-16LE record a line ("hh:nn:ss.zzz text" CR LF) to a file whose
// name may carry folder placeholders ({$UserData}, {$LocalUserData}) and date parts
// in angle brackets; a new file starts with the byte-order mark FF FE and the log
// moves to a new file as soon as the formatted name changes.
class TFileLog : public TCustomLog, public IFileLog {
 public:
  // AOverlappedAccess: true = positioned writes at a kept offset, false = appends.
  // The file is not opened before the first record.
  TFileLog(const QString& AFileName, bool AOverlappedAccess, TLogClock AClock = TLogClock());
  ~TFileLog() override;

  // Expands the placeholders; a different result closes the open file.
  void SetFileName(const QString& AValue);
  QString GetFileName();
  QString FileName() { return GetFileName(); }
  QString GetOpenedFileName();
  QString OpenedFileName() { return GetOpenedFileName(); }

  QString GetCurrentFileName() override;
  void SetActive(bool AValue) override;
  bool OnSimpleWriteHandler(const QString& AMessage) override;

  // The template after the placeholders are expanded and the path made absolute.
  static QString ExpandFileNameTemplate(const QString& ATemplate);
  // How record times and date parts of the name are written; the user's locale by default.
  void SetFormatSettings(const TFormatSettings& AValue);

 private:
  void EnsureOpened(TDateTime ANow);
  void OpenFile(TDateTime ANow);
  void CloseFile();

  QString FFileName;
  QString FOpenedFileName;
  int FFileHandle = -1;
  qint64 FOverlapped = 0;  // offset of the next record (positioned mode)
  const bool FOverlappedAccess;
  TLogDTToStrInterpreter FDTInterpreter;
};

// Drops everything; inactive from construction.
class TNullLog : public TCustomLog {
 public:
  TNullLog();
  bool OnSimpleWriteHandler(const QString& AMessage) override;
};

// Fans records, activation and event types out to its member logs, from the last
// member added back to the first. Writing stops at the first member that fails.
class TCompositeLog : public TCustomLog, public ICompositeLog {
 public:
  TCompositeLog();
  ~TCompositeLog() override;

  std::shared_ptr<TThreadInterfaceList> GetLogList() override { return FLogList; }
  std::shared_ptr<TThreadInterfaceList> LogList() { return FLogList; }

  bool OnSimpleWriteHandler(const QString& AMessage) override;
  void SetActive(bool AValue) override;
  void SetLogEventType(TLogEventType AValue) override;

 private:
  std::shared_ptr<TThreadInterfaceList> FLogList;
};
