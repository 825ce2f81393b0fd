#pragma once
// A shared wide string reached through an interface, so file-system code can pass
// paths and names around as counted objects. Units are UTF-16 code units: lone
// surrogates (undecodable name bytes) are kept and counted like any other unit.

#include "foundation/rtl/Exceptions.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class IUnicodeString;
using IUnicodeStringPtr = std::shared_ptr<IUnicodeString>;

class IUnicodeString {
 public:
  virtual ~IUnicodeString() = default;
  // The text up to its first zero unit.
  virtual QString GetWideString() const = 0;
  virtual void SetWideString(const QString& value) = 0;
  // The zero-terminated buffer, or nullptr when the length is 0; valid until the next change.
  virtual char16_t* GetPWideChar() = 0;
  virtual void SetPWideChar(const char16_t* value) = 0;
  // Equality of all units (zeros included), ignoring case.
  virtual bool SameText(const IUnicodeStringPtr& other) const = 0;
  virtual qint32 Length() const = 0;
  virtual bool IsEmpty() const = 0;
  // Sizes the buffer for the caller to fill; the old text is not kept.
  virtual void SetLength(qint32 length) = 0;
  virtual IUnicodeStringPtr GetLeft(qint32 count) const = 0;
  // Up to count units from the 1-based position; a position below 1 raises the range
  // error, a position past the end gives the empty string.
  virtual IUnicodeStringPtr GetMid(qint32 position, qint32 count) const = 0;
  virtual IUnicodeStringPtr GetMid(qint32 position) const = 0;
  // The last count units; more than the length raises the range error.
  virtual IUnicodeStringPtr GetRight(qint32 count) const = 0;
};

SF_DECLARE_EXCEPTION(EUnicodeConstant, Exception);

class TUnicodeString : public IUnicodeString {
 public:
  TUnicodeString() = default;

  static IUnicodeStringPtr FromWideString(const QString& value);
  static IUnicodeStringPtr FromPWideChar(const char16_t* value);
  // 8-bit texts are UTF-8; bytes that are not valid UTF-8 are kept as lone surrogates
  // the way file names are, so nothing is lost.
  static IUnicodeStringPtr FromAnsiString(const QByteArray& value);
  static IUnicodeStringPtr FromPAnsiChar(const char* value);
  static IUnicodeStringPtr FromWideStrings(const QStringList& values);
  static IUnicodeStringPtr FromAnsiStrings(const QList<QByteArray>& values);
  // The shared constant empty string.
  static IUnicodeStringPtr Empty();

  QString GetWideString() const override;
  void SetWideString(const QString& value) override;
  char16_t* GetPWideChar() override;
  void SetPWideChar(const char16_t* value) override;
  bool SameText(const IUnicodeStringPtr& other) const override;
  qint32 Length() const override { return FLength; }
  bool IsEmpty() const override { return FLength == 0; }
  void SetLength(qint32 length) override;
  IUnicodeStringPtr GetLeft(qint32 count) const override;
  IUnicodeStringPtr GetMid(qint32 position, qint32 count) const override;
  IUnicodeStringPtr GetMid(qint32 position) const override;
  IUnicodeStringPtr GetRight(qint32 count) const override;

  QString AsWideString() const { return GetWideString(); }
  void SetAsWideString(const QString& value) { SetWideString(value); }

 protected:
  // Replaces the text without going through the overridable setters.
  void Assign(const char16_t* units, qint32 length);
  // The units as stored, zeros included.
  QStringView Units() const { return QStringView(FBuffer.constData(), FLength); }

 private:
  // Never shared with another QString, so writes through GetPWideChar reach no copy.
  QString FBuffer;
  qint32 FLength = 0;
};

// A string whose text is fixed by its constructor; the setters raise EUnicodeConstant.
class TConstantUnicodeString : public TUnicodeString {
 public:
  explicit TConstantUnicodeString(const QString& value);

  void SetWideString(const QString& value) override;
  void SetPWideChar(const char16_t* value) override;
  void SetLength(qint32 length) override;
};
