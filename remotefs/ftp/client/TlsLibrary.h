#pragma once
// OpenSSL, loaded when the first FTP connection asks for TLS instead of at the program's
// start. Linked directly, libssl and libcrypto are mapped and relocated (~21,000
// relocations) by every start, though only an FTP folder with "Use SSL" needs them.
// Only the headers' types and constants are used; every call goes through this table.

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

struct TTlsLibrary {
  // libcrypto
  unsigned long (*ErrGetError)();
  unsigned long (*ErrPeekError)();
  void (*ErrClearError)();
  void (*ErrErrorStringN)(unsigned long, char*, size_t);
  const char* (*X509VerifyCertErrorString)(long);
  int (*X509VerifyParamSet1IpAsc)(X509_VERIFY_PARAM*, const char*);
  BIO* (*BioNew)(const BIO_METHOD*);
  void* (*BioGetData)(BIO*);
  void (*BioSetData)(BIO*, void*);
  void (*BioSetInit)(BIO*, int);
  void (*BioSetFlags)(BIO*, int);
  void (*BioClearFlags)(BIO*, int);
  int (*BioGetNewIndex)();
  BIO_METHOD* (*BioMethNew)(int, const char*);
  int (*BioMethSetWrite)(BIO_METHOD*, int (*)(BIO*, const char*, int));
  int (*BioMethSetRead)(BIO_METHOD*, int (*)(BIO*, char*, int));
  int (*BioMethSetCtrl)(BIO_METHOD*, long (*)(BIO*, int, long, void*));
  int (*BioMethSetCreate)(BIO_METHOD*, int (*)(BIO*));
  // libssl
  const SSL_METHOD* (*TlsClientMethod)();
  SSL_CTX* (*CtxNew)(const SSL_METHOD*);
  void (*CtxFree)(SSL_CTX*);
  long (*CtxCtrl)(SSL_CTX*, int, long, void*);
  void (*CtxSetVerify)(SSL_CTX*, int, SSL_verify_cb);
  int (*CtxSetDefaultVerifyPaths)(SSL_CTX*);
  int (*CtxLoadVerifyLocations)(SSL_CTX*, const char*, const char*);
  SSL* (*New)(SSL_CTX*);
  void (*Free)(SSL*);
  long (*Ctrl)(SSL*, int, long, void*);
  void (*SetBio)(SSL*, BIO*, BIO*);
  X509_VERIFY_PARAM* (*Get0Param)(SSL*);
  int (*Set1Host)(SSL*, const char*);
  int (*SetSession)(SSL*, SSL_SESSION*);
  SSL_SESSION* (*Get1Session)(SSL*);
  void (*SessionFree)(SSL_SESSION*);
  int (*Connect)(SSL*);
  int (*Shutdown)(SSL*);
  int (*ReadEx)(SSL*, void*, size_t, size_t*);
  int (*WriteEx)(SSL*, const void*, size_t, size_t*);
  int (*GetError)(const SSL*, int);
  long (*GetVerifyResult)(const SSL*);
};

// Loads the two libraries and resolves every function of the table; raises EFtpError
// naming the library or function that is missing. What it loaded stays loaded.
TTlsLibrary LoadTlsLibrary(const char* ASslName, const char* ACryptoName);

// The system's OpenSSL 3 through LoadTlsLibrary, once per process (thread-safe); after a
// failure the next call tries again.
const TTlsLibrary& TlsLibrary();
