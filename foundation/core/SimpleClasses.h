#pragma once
// Common bases of the file-system classes, one-value boxes and the event types
// shared across the system.

#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Object.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <initializer_list>
#include <memory>

// Plain base of the file-system classes; behaves exactly as TObject.
class TCountedObject : public TObject {};

// Reference-counted base of the file-system classes: owned by std::shared_ptr,
// so its basic interface is a shared reference to it.
class TCountedInterfacedObject : public TObject,
                                 public virtual IInterface,
                                 public std::enable_shared_from_this<TCountedInterfacedObject> {};

// One text carried as an object.
#include "foundation/rtl/Format.h"

class TString : public TObject {
 public:
  explicit TString(const QString& AValue = QString()) : FValue(AValue) {}
  // The text of the checked Format; a mismatch raises EConvertError.
  static std::unique_ptr<TString> CreateFmt(const QString& format, std::initializer_list<TVarRec> args);
  std::unique_ptr<TString> Clone() const { return std::make_unique<TString>(FValue); }

  QString FValue;
};

// One variant carried as an object.
class TVariant : public TObject {
 public:
  explicit TVariant(const QVariant& AValue = QVariant()) : FValue(AValue) {}

  QVariant FValue;
};

// A method without arguments.
using TObjectEvent = std::function<void()>;
// A message to show: sender, caption, message and integer flags.
using TOnMessageEvent = std::function<void(TObject* sender, const QString& caption, const QString& message,
                                           const QList<int>& flags)>;
