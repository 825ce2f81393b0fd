#pragma once
// The extension's class factories and the server that registers them. A factory makes
// one handler object per call; registration writes the standard class entries of each
// factory into the key store and calls the factory's hooks, which add the handler's own
// keys (and, for the context menu, the file-manager action files).

#include "shellext/com/ComLite.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class TKeyStore;
class TExtTypedComObjectFactory;

// Makes a new handler object, its count 0; the factory queries the asked interface.
using TComObjectCreator = std::function<IUnknownLite*()>;
// A registration hook: gets the factory and the open key store.
using TRegisterHook = std::function<void(TExtTypedComObjectFactory& ASender, TKeyStore& AKeys)>;

enum class TClassInstancing { ciInternal, ciSingleInstance, ciMultiInstance };
enum class TThreadingModel { tmSingle, tmApartment, tmFree, tmBoth };

class TExtTypedComObjectFactory : public IClassFactoryLite {
 public:
  // AClassName is the coclass name; AInterfaceName and AIID its default interface.
  TExtTypedComObjectFactory(const QString& AClassName, const TGUID& AClassID, const QString& AInterfaceName,
                            const TGUID& AIID, TComObjectCreator ACreator, TClassInstancing AInstancing,
                            TThreadingModel AThreadingModel, TRegisterHook AOnRegister,
                            TRegisterHook AOnUnRegister);
  virtual ~TExtTypedComObjectFactory() = default;

  HRESULT QueryInterface(const TGUID& AIID, void** AObject) override;
  // Factories live as long as the library: counting is a formality.
  std::uint32_t AddRef() override { return 2; }
  std::uint32_t Release() override { return 1; }
  HRESULT CreateInstance(IUnknownLite* AOuter, const TGUID& AIID, void** AObject) override;
  HRESULT LockServer(bool ALock) override;

  virtual void RegisterExt(TKeyStore& AKeys);
  virtual void UnRegisterExt(TKeyStore& AKeys);
  // Unregistering runs the handler's hook first, so its own keys go before the class
  // entries; registering adds them after.
  virtual void UpdateRegistry(TKeyStore& AKeys, bool ARegister);

  const TGUID& ClassID() const { return FClassID; }
  const QString& ClassName() const { return FClassName; }
  // "SteadfileLib64.<coclass>"
  QString ProgID() const;

 private:
  QString FClassName;
  TGUID FClassID;
  QString FInterfaceName;
  TGUID FIID;
  TComObjectCreator FCreator;
  TThreadingModel FThreadingModel;
  TRegisterHook FOnRegister;
  TRegisterHook FOnUnRegister;
};

// The library's server: its factories, and registration of the whole.
class TComServer {
 public:
  static TComServer& Instance();

  void AddFactory(std::unique_ptr<TExtTypedComObjectFactory> AFactory);
  TExtTypedComObjectFactory* FindFactory(const TGUID& AClassID) const;
  const std::vector<std::unique_ptr<TExtTypedComObjectFactory>>& Factories() const { return FFactories; }

  // The library file registered as every class's in-process server.
  QString ServerFileName() const;
  void SetServerFileName(const QString& AFileName) { FServerFileName = AFileName; }

  // The type library's entries, then every factory; raises on failure.
  void UpdateRegistry(TKeyStore& AKeys, bool ARegister);

 private:
  std::vector<std::unique_ptr<TExtTypedComObjectFactory>> FFactories;
  QString FServerFileName;
};

// Makes sure both handler factories are in the server (the handler units add them).
void SFRegisterShellFactories();

// The four entry points' work, with every exception caught and turned into E_FAIL.
HRESULT SFDllGetClassObject(const TGUID& AClassID, const TGUID& AIID, void** AObject);
HRESULT SFDllCanUnloadNow();
HRESULT SFDllRegisterServer();
HRESULT SFDllUnregisterServer();
