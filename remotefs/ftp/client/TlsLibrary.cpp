/*
 * Fills a table of OpenSSL function pointers at run time and shares one copy of it across the
 * process. A caller of TlsLibrary takes the finished table without locking; the first one loads it
 * under a mutex through LoadTlsLibrary, which either returns a table with each listed function
 * resolved or throws with both libraries closed again.
 */
#include "remotefs/ftp/client/TlsLibrary.h"

#include "remotefs/ftp/client/FtpClient.h"

#include "remotefs/core/LoadedLibrary.h"

#include <atomic>
#include <mutex>

namespace {
std::mutex gLoadLock;
// Set only after gLibrary is filled, so a reader that sees true may use the table without the
// lock.
std::atomic<bool> gLoaded{false};
TTlsLibrary gLibrary{};

QString What() { return QStringLiteral("TLS library"); }
}  // namespace

TTlsLibrary LoadTlsLibrary(const char* ASslName, const char* ACryptoName) {
  // Loaded outside the try: if this throws, there is no handle to close yet.
  void* crypto = SFLoadLibrary<EFtpError>(ACryptoName, What());
  void* ssl = nullptr;
  TTlsLibrary t{};
  try {
    ssl = SFLoadLibrary<EFtpError>(ASslName, What());
    // The pointer's type comes from the table field, so the compiler cannot notice a name paired
    // with the wrong field.
    const auto c = [&](const char* AName, auto& AFunction) {
      SFLoadFunction<EFtpError>(crypto, ACryptoName, What(), AName, AFunction);
    };
    c("ERR_get_error", t.ErrGetError);
    c("ERR_peek_error", t.ErrPeekError);
    c("ERR_clear_error", t.ErrClearError);
    c("ERR_error_string_n", t.ErrErrorStringN);
    c("X509_verify_cert_error_string", t.X509VerifyCertErrorString);
    c("X509_VERIFY_PARAM_set1_ip_asc", t.X509VerifyParamSet1IpAsc);
    c("BIO_new", t.BioNew);
    c("BIO_get_data", t.BioGetData);
    c("BIO_set_data", t.BioSetData);
    c("BIO_set_init", t.BioSetInit);
    c("BIO_set_flags", t.BioSetFlags);
    c("BIO_clear_flags", t.BioClearFlags);
    c("BIO_get_new_index", t.BioGetNewIndex);
    c("BIO_meth_new", t.BioMethNew);
    c("BIO_meth_set_write", t.BioMethSetWrite);
    c("BIO_meth_set_read", t.BioMethSetRead);
    c("BIO_meth_set_ctrl", t.BioMethSetCtrl);
    c("BIO_meth_set_create", t.BioMethSetCreate);
    const auto s = [&](const char* AName, auto& AFunction) {
      SFLoadFunction<EFtpError>(ssl, ASslName, What(), AName, AFunction);
    };
    s("TLS_client_method", t.TlsClientMethod);
    s("SSL_CTX_new", t.CtxNew);
    s("SSL_CTX_free", t.CtxFree);
    // Many OpenSSL setters are macros over this call and SSL_ctrl, with no symbol of their own to
    // resolve.
    s("SSL_CTX_ctrl", t.CtxCtrl);
    s("SSL_CTX_set_verify", t.CtxSetVerify);
    s("SSL_CTX_set_default_verify_paths", t.CtxSetDefaultVerifyPaths);
    s("SSL_CTX_load_verify_locations", t.CtxLoadVerifyLocations);
    s("SSL_new", t.New);
    s("SSL_free", t.Free);
    s("SSL_ctrl", t.Ctrl);
    s("SSL_set_bio", t.SetBio);
    s("SSL_get0_param", t.Get0Param);
    s("SSL_set1_host", t.Set1Host);
    s("SSL_set_session", t.SetSession);
    s("SSL_get1_session", t.Get1Session);
    s("SSL_SESSION_free", t.SessionFree);
    s("SSL_connect", t.Connect);
    s("SSL_shutdown", t.Shutdown);
    s("SSL_read_ex", t.ReadEx);
    s("SSL_write_ex", t.WriteEx);
    s("SSL_get_error", t.GetError);
    s("SSL_get_verify_result", t.GetVerifyResult);
  } catch (...) {
    // Still null when loading libssl itself failed.
    if (ssl) ::dlclose(ssl);
    ::dlclose(crypto);
    throw;
  }
  // The handles are dropped unclosed, since closing them could leave these pointers dangling.
  return t;
}

const TTlsLibrary& TlsLibrary() {
  if (gLoaded.load(std::memory_order_acquire)) return gLibrary;
  std::lock_guard lock(gLoadLock);
  // Checked again because another thread may have loaded the table while this one waited; the
  // mutex already gives the ordering, so relaxed is enough.
  if (!gLoaded.load(std::memory_order_relaxed)) {
    // A throw here leaves gLoaded false and gLibrary untouched.
    gLibrary = LoadTlsLibrary("libssl.so.3", "libcrypto.so.3");
    gLoaded.store(true, std::memory_order_release);
  }
  return gLibrary;
}
