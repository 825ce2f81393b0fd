/*
 * Turns a pass phrase into a keyed Blowfish engine pair and transforms units of bytes with a
 * running feedback. The constructor digests the phrase, fetches the engines from a small
 * process-wide cache and derives the starting feedback from them. Each unit then starts from a
 * copy of that feedback, so units can be handled in any order, but one unit must be passed whole.
 */
#include "vfs/filters/blowfish/BlowfishCipher.h"

#include <cryptopp/blowfish.h>
#include <cryptopp/ripemd.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <utility>

namespace {
constexpr std::size_t kBlock = 8;

void XorInto(quint8* target, const quint8* source, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) target[i] ^= source[i];
}
}  // namespace

// Both directions are kept because deciphering a short tail needs the encryption engine too.
struct TBlowfishCipher::Engines {
  CryptoPP::Blowfish::Encryption Encryption;
  CryptoPP::Blowfish::Decryption Decryption;
};

namespace {
// Keying costs about a thousand block transforms, more than enciphering a small file:
// the keyed engines of the last few keys are shared (they only transform, never change).
std::shared_ptr<const TBlowfishCipher::Engines> KeyedEngines(const QByteArray& key) {
  static std::mutex lock;
  static std::deque<std::pair<QByteArray, std::shared_ptr<const TBlowfishCipher::Engines>>> recent;
  // Held during keying as well, so two threads asking for the same new key do not key it twice.
  const std::lock_guard guard(lock);
  for (const auto& [known, engines] : recent)
    if (known == key) return engines;
  auto engines = std::make_shared<TBlowfishCipher::Engines>();
  const auto* keyBytes = reinterpret_cast<const CryptoPP::byte*>(key.constData());
  engines->Encryption.SetKey(keyBytes, static_cast<std::size_t>(key.size()));
  engines->Decryption.SetKey(keyBytes, static_cast<std::size_t>(key.size()));
  recent.emplace_front(key, engines);
  // A hit does not reorder the list, so a fifth key drops the one keyed longest ago. Ciphers still
  // using those engines keep them alive through their own pointer.
  if (recent.size() > 4) recent.pop_back();
  return engines;
}
}  // namespace

TBlowfishCipher::TBlowfishCipher(const QString& passPhrase) {
  // FEngines stays null here, which is what CheckKeyed tests.
  if (passPhrase.isEmpty()) return;
  FEngines = KeyedEngines(KeyOf(passPhrase));
  FInitialFeedback.fill(0xFF);
  FEngines->Encryption.ProcessBlock(FInitialFeedback.data());
}

TBlowfishCipher::~TBlowfishCipher() = default;

QByteArray TBlowfishCipher::KeyOf(const QString& passPhrase) {
  const QByteArray text = passPhrase.toUtf8();
  QByteArray digest(CryptoPP::RIPEMD256::DIGESTSIZE, '\0');
  CryptoPP::RIPEMD256 hash;
  hash.CalculateDigest(reinterpret_cast<CryptoPP::byte*>(digest.data()),
                       reinterpret_cast<const CryptoPP::byte*>(text.constData()), static_cast<std::size_t>(text.size()));
  return digest;
}

// The block must hold at least 8 bytes; its size is not checked.
QByteArray TBlowfishCipher::EncipherBlock(const QByteArray& key, const QByteArray& block) {
  CryptoPP::Blowfish::Encryption engine(reinterpret_cast<const CryptoPP::byte*>(key.constData()),
                                        static_cast<std::size_t>(key.size()));
  QByteArray out(kBlock, '\0');
  engine.ProcessBlock(reinterpret_cast<const CryptoPP::byte*>(block.constData()),
                      reinterpret_cast<CryptoPP::byte*>(out.data()));
  return out;
}

QByteArray TBlowfishCipher::InitialFeedback() const {
  CheckKeyed();
  return QByteArray(reinterpret_cast<const char*>(FInitialFeedback.data()), kBlock);
}

void TBlowfishCipher::CheckKeyed() const {
  if (!FEngines) throw ECipherError(QStringLiteral("The cipher has no key: the filter's pass phrase is empty"));
}

void TBlowfishCipher::EncipherUnit(const quint8* in, quint8* out, std::size_t length) {
  // An empty unit passes even without a key, since this test comes before CheckKeyed.
  if (length == 0) return;
  CheckKeyed();
  std::array<quint8, kBlock> feedback = FInitialFeedback;
  std::array<quint8, kBlock> block;
  std::size_t pos = 0;
  for (; pos + kBlock <= length; pos += kBlock) {
    std::memcpy(block.data(), in + pos, kBlock);
    XorInto(block.data(), feedback.data(), kBlock);
    FEngines->Encryption.ProcessBlock(block.data());
    std::memcpy(out + pos, block.data(), kBlock);
    // The feedback accumulates every cipher block so far instead of being replaced by the last
    // one.
    XorInto(feedback.data(), block.data(), kBlock);
  }
  // With a length of 20 the loop handles bytes 0 to 15 and leaves pos at 16, so the last 4 bytes
  // are XORed with the enciphered feedback and the length stays 20.
  if (pos < length) {
    FEngines->Encryption.ProcessBlock(feedback.data(), block.data());
    for (std::size_t i = 0; pos + i < length; ++i) out[pos + i] = in[pos + i] ^ block[i];
  }
}

void TBlowfishCipher::DecipherUnit(const quint8* in, quint8* out, std::size_t length) {
  if (length == 0) return;
  CheckKeyed();
  std::array<quint8, kBlock> feedback = FInitialFeedback;
  std::array<quint8, kBlock> cipher;
  std::array<quint8, kBlock> block;
  std::size_t pos = 0;
  for (; pos + kBlock <= length; pos += kBlock) {
    // The copy keeps the cipher block for the feedback step, even when out is the same buffer as
    // in.
    std::memcpy(cipher.data(), in + pos, kBlock);
    FEngines->Decryption.ProcessBlock(cipher.data(), block.data());
    XorInto(block.data(), feedback.data(), kBlock);
    std::memcpy(out + pos, block.data(), kBlock);
    XorInto(feedback.data(), cipher.data(), kBlock);
  }
  if (pos < length) {
    // Encryption is right here: XOR with the same enciphered feedback undoes the tail.
    FEngines->Encryption.ProcessBlock(feedback.data(), block.data());
    for (std::size_t i = 0; pos + i < length; ++i) out[pos + i] = in[pos + i] ^ block[i];
  }
}
