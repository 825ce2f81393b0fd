// OpenSSL is loaded on the first use of TLS: a missing library or function is a clear
// error of that connection, never a crash or a failed start.
#include "remotefs/ftp/client/FtpClient.h"
#include "remotefs/ftp/client/TlsLibrary.h"

#include <gtest/gtest.h>

namespace {

struct TMissingCase {
  const char* Ssl;
  const char* Crypto;
  const char* Says;
};

class TlsLibraryMissingTest : public ::testing::TestWithParam<TMissingCase> {};

TEST_P(TlsLibraryMissingTest, FailsNamingWhatIsMissing) {
  try {
    LoadTlsLibrary(GetParam().Ssl, GetParam().Crypto);
    FAIL() << "loaded";
  } catch (const EFtpError& e) {
    EXPECT_TRUE(e.Message().contains(QLatin1String(GetParam().Says))) << e.Message().toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TlsLibraryMissingTest,
    ::testing::Values(
        // No such library file.
        TMissingCase{"libssl.so.3", "libsteadfile-no-such-crypto.so.9",
                     "The TLS library could not be loaded: libsteadfile-no-such-crypto.so.9"},
        TMissingCase{"libsteadfile-no-such-ssl.so.9", "libcrypto.so.3",
                     "The TLS library could not be loaded: libsteadfile-no-such-ssl.so.9"},
        // A library that is there but is not the one asked for.
        TMissingCase{"libz.so.1", "libcrypto.so.3", "The TLS library libz.so.1 has no TLS_client_method"},
        TMissingCase{"libssl.so.3", "libz.so.1", "The TLS library libz.so.1 has no ERR_get_error"}));

}  // namespace
