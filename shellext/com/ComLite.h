#pragma once
// The small part of the component object model the file-manager extension speaks at
// its library boundary: GUIDs, the three IUnknown methods, class factories and the
// server's object and lock counts. Nothing outside shellext/ uses it. Result codes are
// 32-bit (HRESULT from foundation/rtl), never `long`.

#include "foundation/rtl/HResult.h"

#include <QString>

#include <atomic>
#include <cstdint>

struct TGUID {
  std::uint32_t D1 = 0;
  std::uint16_t D2 = 0;
  std::uint16_t D3 = 0;
  std::uint8_t D4[8] = {};
  friend bool operator==(const TGUID& a, const TGUID& b) {
    if (a.D1 != b.D1 || a.D2 != b.D2 || a.D3 != b.D3) return false;
    for (int i = 0; i < 8; ++i)
      if (a.D4[i] != b.D4[i]) return false;
    return true;
  }
};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case (the registry form).
QString GUIDToString(const TGUID& AGuid);
// Reads the registry form (braces required, any letter case); false when malformed.
bool GUIDFromString(const QString& AText, TGUID& AGuid);

inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
inline constexpr HRESULT DV_E_FORMATETC = static_cast<HRESULT>(0x80040064u);
// The success code that says how many menu identifiers a handler used.
inline constexpr HRESULT MakeResultSuccess(std::uint16_t ACode) {
  return static_cast<HRESULT>(ACode);
}

inline constexpr TGUID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr TGUID IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Every interface here is a plain vtable of the one compiler both sides are built with;
// objects free themselves when Release takes their count to 0.
class IUnknownLite {
 public:
  virtual HRESULT QueryInterface(const TGUID& AIID, void** AObject) = 0;
  virtual std::uint32_t AddRef() = 0;
  virtual std::uint32_t Release() = 0;

 protected:
  ~IUnknownLite() = default;
};

class IClassFactoryLite : public IUnknownLite {
 public:
  virtual HRESULT CreateInstance(IUnknownLite* AOuter, const TGUID& AIID, void** AObject) = 0;
  virtual HRESULT LockServer(bool ALock) = 0;

 protected:
  ~IClassFactoryLite() = default;
};

// Objects alive and server locks held: the library may unload when both are 0.
class TComServerCounts {
 public:
  static void ObjectCreated() { Objects().fetch_add(1); }
  static void ObjectDestroyed() { Objects().fetch_sub(1); }
  static void Lock(bool ALock) { ALock ? Locks().fetch_add(1) : Locks().fetch_sub(1); }
  static bool CanUnload() { return Objects().load() == 0 && Locks().load() <= 0; }
  static int ObjectCount() { return Objects().load(); }

 private:
  static std::atomic<int>& Objects();
  static std::atomic<int>& Locks();
};
