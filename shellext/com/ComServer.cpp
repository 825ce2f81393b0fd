/*
 * Serves the extension's classes to a shell and writes or removes their registration. The four
 * SFDll functions at the end are the entry points, and both lookup and registration first call
 * SFRegisterShellFactories, then work on the factory list of the one TComServer. A class request
 * finds a factory by its class id, and that factory creates the objects. Registration runs in a
 * TRegistrationSession, whose key store passes through the server to each factory. Exceptions from
 * creators, lookup and registration are traced and come back as E_FAIL.
 */
#include "shellext/com/ComServer.h"

#include "foundation/rtl/ExceptionInfo.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/Trace.h"
#include "shellext/com/ErrorBox.h"
#include "shellext/com/ServerIds.h"
#include "shellext/registration/KeyStore.h"
#include "shellext/registration/Places.h"
#include "vfs/core/BackgroundListing.h"

#include <QFileInfo>

#include <dlfcn.h>

namespace {
// An empty name for tmSingle makes UpdateRegistry leave the ThreadingModel value out altogether.
QString ThreadingModelName(TThreadingModel AModel) {
  switch (AModel) {
    case TThreadingModel::tmSingle:
      return {};
    case TThreadingModel::tmApartment:
      return QStringLiteral("Apartment");
    case TThreadingModel::tmFree:
      return QStringLiteral("Free");
    case TThreadingModel::tmBoth:
      return QStringLiteral("Both");
  }
  return {};
}

QString ClassKey(const TGUID& AClassID) {
  return QStringLiteral("CLSID\\") + GUIDToString(AClassID);
}

// Callers across the library boundary understand result codes only, so whatever AWork throws ends
// here: it is traced and becomes E_FAIL. Work that has a result to hand back stores it through its
// captures.
HRESULT Guarded(const std::function<void()>& AWork) {
  try {
    AWork();
    return S_OK;
  } catch (const Exception& e) {
    TraceException(e);
  } catch (const std::exception& e) {
    TraceLine(QStringLiteral("[Error]: ") + QString::fromUtf8(e.what()));
  } catch (...) {
    TraceLine(QStringLiteral("[Error]: unknown exception in the extension's server"));
  }
  return E_FAIL;
}
}  // namespace

// The instancing argument is accepted but not kept; FCreator makes the objects, and the two hooks
// may be empty.
TExtTypedComObjectFactory::TExtTypedComObjectFactory(const QString& AClassName, const TGUID& AClassID,
                                                     const QString& AInterfaceName, const TGUID& AIID,
                                                     TComObjectCreator ACreator, TClassInstancing,
                                                     TThreadingModel AThreadingModel,
                                                     TRegisterHook AOnRegister, TRegisterHook AOnUnRegister)
    : FClassName(AClassName),
      FClassID(AClassID),
      FInterfaceName(AInterfaceName),
      FIID(AIID),
      FCreator(std::move(ACreator)),
      FThreadingModel(AThreadingModel),
      FOnRegister(std::move(AOnRegister)),
      FOnUnRegister(std::move(AOnUnRegister)) {}

// A factory answers for just two interfaces, both through the same pointer. No reference is added
// here, since the server's list owns the factory through a unique_ptr.
HRESULT TExtTypedComObjectFactory::QueryInterface(const TGUID& AIID, void** AObject) {
  if (!AObject) return E_POINTER;
  *AObject = nullptr;
  if (AIID == IID_IUnknown || AIID == IID_IClassFactory) {
    *AObject = static_cast<IClassFactoryLite*>(this);
    return S_OK;
  }
  return E_NOINTERFACE;
}

HRESULT TExtTypedComObjectFactory::CreateInstance(IUnknownLite* AOuter, const TGUID& AIID, void** AObject) {
  if (!AObject) return E_POINTER;
  *AObject = nullptr;
  // Aggregation is refused before the creator runs, so no object has to be undone.
  if (AOuter) return CLASS_E_NOAGGREGATION;
  IUnknownLite* object = nullptr;
  const HRESULT made = Guarded([&] { object = FCreator(); });
  // A creator that threw gives E_FAIL from Guarded; one that returned null without throwing gives
  // E_OUTOFMEMORY.
  if (Failed(made) || !object) return Failed(made) ? made : E_OUTOFMEMORY;
  // The object starts at count 0: a failed query frees it.
  object->AddRef();
  // On success the reference taken by the query outlives the Release below, so the caller holds
  // the only one left.
  const HRESULT result = object->QueryInterface(AIID, AObject);
  object->Release();
  return result;
}

HRESULT TExtTypedComObjectFactory::LockServer(bool ALock) {
  TComServerCounts::Lock(ALock);
  return S_OK;
}

void TExtTypedComObjectFactory::RegisterExt(TKeyStore& AKeys) {
  if (FOnRegister) FOnRegister(*this, AKeys);
}

void TExtTypedComObjectFactory::UnRegisterExt(TKeyStore& AKeys) {
  if (FOnUnRegister) FOnUnRegister(*this, AKeys);
}

QString TExtTypedComObjectFactory::ProgID() const {
  return QLatin1String(kTypeLibName) + QLatin1Char('.') + FClassName;
}

// Writes or deletes the entries of one class under three roots: its class id, its ProgID and its
// interface id. The hooks run while those entries exist: the unregister hook before the deletions,
// the register hook after the last write.
void TExtTypedComObjectFactory::UpdateRegistry(TKeyStore& AKeys, bool ARegister) {
  const QString classKey = ClassKey(FClassID);
  const QString interfaceKey = QStringLiteral("Interface\\") + GUIDToString(FIID);
  if (!ARegister) {
    UnRegisterExt(AKeys);
    AKeys.DeleteKey(classKey);
    AKeys.DeleteKey(ProgID());
    AKeys.DeleteKey(interfaceKey);
    return;
  }
  const QString clsid = GUIDToString(FClassID);
  AKeys.WriteValue(classKey, {}, FClassName);
  AKeys.WriteValue(classKey + QStringLiteral("\\InprocServer32"), {},
                   TComServer::Instance().ServerFileName());
  const QString model = ThreadingModelName(FThreadingModel);
  if (!model.isEmpty())
    AKeys.WriteValue(classKey + QStringLiteral("\\InprocServer32"), QStringLiteral("ThreadingModel"), model);
  AKeys.WriteValue(classKey + QStringLiteral("\\ProgID"), {}, ProgID());
  AKeys.WriteValue(classKey + QStringLiteral("\\TypeLib"), {}, GUIDToString(LIBID_SteadfileLib64));
  AKeys.WriteValue(classKey + QStringLiteral("\\Version"), {}, QStringLiteral("1.0"));
  AKeys.WriteValue(ProgID(), {}, FClassName);
  AKeys.WriteValue(ProgID() + QStringLiteral("\\Clsid"), {}, clsid);
  AKeys.WriteValue(interfaceKey, {}, FInterfaceName);
  AKeys.WriteValue(interfaceKey + QStringLiteral("\\TypeLib"), {}, GUIDToString(LIBID_SteadfileLib64));
  AKeys.WriteValue(interfaceKey + QStringLiteral("\\TypeLib"), QStringLiteral("Version"),
                   QStringLiteral("1.0"));
  RegisterExt(AKeys);
}

// Built on the first call, so the factory list is ready whichever entry point comes first.
TComServer& TComServer::Instance() {
  static TComServer server;
  return server;
}

void TComServer::AddFactory(std::unique_ptr<TExtTypedComObjectFactory> AFactory) {
  // A second factory for a known class id is dropped and the first stays, so adding the same set
  // again changes nothing and pointers already handed out remain valid.
  if (!FindFactory(AFactory->ClassID())) FFactories.push_back(std::move(AFactory));
}

TExtTypedComObjectFactory* TComServer::FindFactory(const TGUID& AClassID) const {
  for (const auto& factory : FFactories)
    if (factory->ClassID() == AClassID) return factory.get();
  return nullptr;
}

QString TComServer::ServerFileName() const {
  // A name that was set explicitly wins over the one asked of the loader.
  if (!FServerFileName.isEmpty()) return FServerFileName;
  // The file this code was loaded from: the shared library when a shell loaded it.
  Dl_info info{};
  // dladdr names the file that contains a given address, and a function of this library serves as
  // that address; asking for the program's own path would name the host process instead.
  if (::dladdr(reinterpret_cast<void*>(&SFDllRegisterServer), &info) && info.dli_fname)
    return QFileInfo(PathCodec::Decode(QByteArray(info.dli_fname))).absoluteFilePath();
  // During registration this exception reaches UpdateServer, which rolls the session back.
  throw ECheckError(QStringLiteral("The extension library's file cannot be found"));
}

// The type library's entries go first, then those of each factory, in the order the factories were
// added.
void TComServer::UpdateRegistry(TKeyStore& AKeys, bool ARegister) {
  const QString libKey = QStringLiteral("TypeLib\\") + GUIDToString(LIBID_SteadfileLib64);
  if (ARegister) {
    const QString version = libKey + QStringLiteral("\\1.0");
    AKeys.WriteValue(version, {}, QLatin1String(kTypeLibHelpString));
    AKeys.WriteValue(version + QStringLiteral("\\0\\win64"), {}, ServerFileName());
    AKeys.WriteValue(version + QStringLiteral("\\FLAGS"), {}, QStringLiteral("0"));
    AKeys.WriteValue(version + QStringLiteral("\\HELPDIR"), {}, QFileInfo(ServerFileName()).path());
  } else {
    AKeys.DeleteKey(libKey);
  }
  for (const auto& factory : FFactories) factory->UpdateRegistry(AKeys, ARegister);
}

HRESULT SFDllGetClassObject(const TGUID& AClassID, const TGUID& AIID, void** AObject) {
  if (!AObject) return E_POINTER;
  *AObject = nullptr;
  // This answer stands when no factory has the class id; otherwise the factory's own result
  // replaces it. A failure caught by Guarded takes precedence over both.
  HRESULT result = CLASS_E_CLASSNOTAVAILABLE;
  const HRESULT guarded = Guarded([&] {
    SFRegisterShellFactories();
    if (TExtTypedComObjectFactory* factory = TComServer::Instance().FindFactory(AClassID))
      result = factory->QueryInterface(AIID, AObject);
  });
  return Failed(guarded) ? guarded : result;
}

// The counts are tested first, so a live object or a held lock gives S_FALSE at once, and the wait
// for listings is spent only when nothing else keeps the library.
HRESULT SFDllCanUnloadNow() {
  // Nor while a listing of one of its windows runs on a thread of its own: stopped with
  // its window it ends at its next item; one held by a medium that does not answer keeps
  // the library, and the process must not tear down what it uses.
  return TComServerCounts::CanUnload() && TBackgroundListing::WaitForAll(kListingsEndWait) ? S_OK : S_FALSE;
}

namespace {
// All or nothing: a step that fails takes back every file and folder written before it,
// and the user is told which file and why.
HRESULT UpdateServer(bool ARegister) {
  return Guarded([&] {
    SFRegisterShellFactories();
    // Declared outside the try block because the handler and the notes below need it; it is still
    // null in the handler when the session's own constructor threw.
    std::unique_ptr<TRegistrationSession> session;
    try {
      session = std::make_unique<TRegistrationSession>(SFRegistrationPlaces());
      // Checked before the first key is written; unregistering skips this check.
      if (ARegister) session->CheckPlacesForRegistration();
      TComServer::Instance().UpdateRegistry(session->Keys(), ARegister);
      session->Finish(ARegister);
    } catch (...) {
      if (session) session->Rollback();
      SFShowShellMessage(
          (ARegister ? QStringLiteral("Registration failed: ") : QStringLiteral("Unregistration failed: ")) +
          ExceptionMessage(std::current_exception()));
      // Thrown on so that Guarded traces it and the caller gets E_FAIL as well as the message box.
      throw;
    }
    for (const QString& note : session->Notes()) SFShowShellMessage(note);
    // These failures are read after Finish has returned, outside the try block, so no rollback
    // follows. Two of them show two messages, then one exception with both texts on separate lines
    // turns the result into E_FAIL.
    if (!session->Failures().isEmpty()) {
      for (const QString& failure : session->Failures())
        SFShowShellMessage((ARegister ? QStringLiteral("Registration failed in part: ")
                                      : QStringLiteral("Unregistration failed in part: ")) +
                           failure);
      throw ECheckError(session->Failures().join(QLatin1Char('\n')));
    }
  });
}
}  // namespace

HRESULT SFDllRegisterServer() {
  return UpdateServer(true);
}

HRESULT SFDllUnregisterServer() {
  return UpdateServer(false);
}
