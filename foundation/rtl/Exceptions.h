#pragma once
// The exception hierarchy every unit raises. Failures are exceptions; a silent
// abort (EAbort and its kin) ends a user-cancelled operation without a message.

#include <QString>

#include <exception>
#include <memory>
#include <vector>

class Exception : public std::exception {
 public:
  explicit Exception(const QString& message = QString());
  ~Exception() override;
  Exception(const Exception&);
  Exception& operator=(const Exception&);

  const QString& Message() const { return FMessage; }
  void SetMessage(const QString& message);
  // The class name as the log writes it, e.g. "ECheckError".
  virtual const char* ClassName() const { return "Exception"; }
  // The call stack where the exception was made, one frame a line.
  QString StackTrace() const;
  const char* what() const noexcept override;

 private:
  QString FMessage;
  std::vector<void*> FFrames;
  mutable std::shared_ptr<const std::string> FWhat;
};

#define SF_DECLARE_EXCEPTION(Name, Base)                           \
  class Name : public Base {                                       \
   public:                                                         \
    using Base::Base;                                              \
    const char* ClassName() const override { return #Name; }      \
  }

// Aborts end work without a message.
SF_DECLARE_EXCEPTION(EAbort, Exception);
SF_DECLARE_EXCEPTION(EUserAbort, EAbort);
SF_DECLARE_EXCEPTION(ESkipped, EAbort);

SF_DECLARE_EXCEPTION(ECheckError, Exception);
SF_DECLARE_EXCEPTION(EConvertError, Exception);
SF_DECLARE_EXCEPTION(EListError, Exception);
SF_DECLARE_EXCEPTION(EStringListError, Exception);
SF_DECLARE_EXCEPTION(EInvalidCast, Exception);
SF_DECLARE_EXCEPTION(EInvalidOperation, Exception);
SF_DECLARE_EXCEPTION(EAssertionFailed, Exception);
SF_DECLARE_EXCEPTION(EInOutError, Exception);
SF_DECLARE_EXCEPTION(EStreamError, Exception);
SF_DECLARE_EXCEPTION(EReadError, EStreamError);
SF_DECLARE_EXCEPTION(EWriteError, EStreamError);
SF_DECLARE_EXCEPTION(EFOpenError, EStreamError);
SF_DECLARE_EXCEPTION(EFCreateError, EStreamError);
SF_DECLARE_EXCEPTION(EOutOfMemory, Exception);

class ENotImplemented : public Exception {
 public:
  ENotImplemented() : Exception(QStringLiteral("Not implemented yet")) {}
  explicit ENotImplemented(const QString& message) : Exception(message) {}
  const char* ClassName() const override { return "ENotImplemented"; }
};

class ENotSupported : public Exception {
 public:
  ENotSupported() : Exception(QStringLiteral("Not supported")) {}
  explicit ENotSupported(const QString& message) : Exception(message) {}
  const char* ClassName() const override { return "ENotSupported"; }
};

// An operating-system failure: the errno of the failing call and its text.
// `Code` is the Windows-class code the copy engine classifies (see platform/OSError.h);
// it defaults to the errno itself.
class EOSError : public Exception {
 public:
  EOSError(int errnoValue, const QString& message);
  EOSError(int errnoValue, int code, const QString& message);
  int Errno() const { return FErrno; }
  int Code() const { return FCode; }
  const char* ClassName() const override { return "EOSError"; }

 private:
  int FErrno;
  int FCode;
};

// Raises an assertion failure carrying the text (misuse of toolkit objects).
[[noreturn]] void AssertionFailed(const QString& text);
inline void Assert(bool condition, const QString& text) {
  if (!condition) AssertionFailed(text);
}

// "ClassName: message" of any exception, for logs and message boxes.
QString ExceptionText(const std::exception& e);
// The class name of any exception ("Exception" family or a std:: one).
QString ExceptionClassName(const std::exception& e);
