#pragma once
// Named, typed values hung on a QObject (their owner) as child objects, found by
// name ignoring case. They live as long as their owner.

#include "foundation/rtl/Exceptions.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <type_traits>

// A name that is not a valid object name (letters, digits and '_', not starting with a digit).
SF_DECLARE_EXCEPTION(EComponentError, Exception);

class TCustomAttr : public QObject {
 public:
  explicit TCustomAttr(QObject* owner) : QObject(owner) {}

  // The owner's child of that name as an attribute of class A, or a new A owned
  // by the owner and so named. EInvalidCast when the name is taken by another
  // class; EComponentError when the name is not valid (the new object is freed).
  template <class A>
  static A* Get(QObject* owner, const QString& name) {
    static_assert(std::is_base_of_v<TCustomAttr, A>);
    Assert(owner != nullptr, QStringLiteral("An attribute needs an owner"));
    if (QObject* found = FindChild(owner, name)) {
      if (auto* attr = dynamic_cast<A*>(found)) return attr;
      throw EInvalidCast(QStringLiteral("Invalid class typecast"));
    }
    auto attr = std::make_unique<A>(owner);
    SetAttrName(*attr, name);  // frees the new object if naming fails
    return attr.release();
  }

 private:
  static QObject* FindChild(QObject* owner, const QString& name);
  static void SetAttrName(TCustomAttr& attr, const QString& name);
};

template <class T>
class TValueAttr : public TCustomAttr {
 public:
  explicit TValueAttr(QObject* owner) : TCustomAttr(owner) {}
  const T& Value() const { return FValue; }
  void SetValue(const T& value) { FValue = value; }

 protected:
  T FValue{};
};

class TStringAttr : public TValueAttr<QByteArray> {
 public:
  using TValueAttr::TValueAttr;
  static TStringAttr* Get(QObject* owner, const QString& name) {
    return TCustomAttr::Get<TStringAttr>(owner, name);
  }
};

class TWideStringAttr : public TValueAttr<QString> {
 public:
  using TValueAttr::TValueAttr;
  static TWideStringAttr* Get(QObject* owner, const QString& name) {
    return TCustomAttr::Get<TWideStringAttr>(owner, name);
  }
};

class TBoolAttr : public TValueAttr<bool> {
 public:
  using TValueAttr::TValueAttr;
  static TBoolAttr* Get(QObject* owner, const QString& name) {
    return TCustomAttr::Get<TBoolAttr>(owner, name);
  }
};

class TCardinalAttr : public TValueAttr<uint32_t> {
 public:
  using TValueAttr::TValueAttr;
  static TCardinalAttr* Get(QObject* owner, const QString& name) {
    return TCustomAttr::Get<TCardinalAttr>(owner, name);
  }
};

// Holds an object it does not own.
class TObjectAttr : public TValueAttr<QObject*> {
 public:
  using TValueAttr::TValueAttr;
  static TObjectAttr* Get(QObject* owner, const QString& name) {
    return TCustomAttr::Get<TObjectAttr>(owner, name);
  }
};
