#pragma once
// Blowfish with a feedback mode of its own, keyed by the RIPEMD-256 digest of a pass
// phrase. Per unit, with the feedback F starting at F0 = E(eight 0xFF bytes):
//   a full 8-byte block P enciphers to C = E(P ^ F), then F ^= C;
//   a last block of n < 8 bytes is P ^ the first n bytes of B = E(F), then F ^= B.
// Deciphering mirrors it (P = D(C) ^ F, then F ^= C). Stored files of this format
// rely on every detail, so none of it may change.

#include "vfs/filters/blowfish/UnitCipher.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <memory>

class TBlowfishCipher : public TUnitCipher {
 public:
  // An empty pass phrase gives a cipher without a key: the first transform raises,
  // so nothing is ever stored under a guessable key.
  explicit TBlowfishCipher(const QString& passPhrase);
  ~TBlowfishCipher() override;

  void EncipherUnit(const quint8* in, quint8* out, std::size_t length) override;
  void DecipherUnit(const quint8* in, quint8* out, std::size_t length) override;

  // The 32-byte key of a pass phrase (its UTF-8 bytes digested).
  static QByteArray KeyOf(const QString& passPhrase);
  // One bare block enciphered (8 bytes in and out), for checks against published values.
  static QByteArray EncipherBlock(const QByteArray& key, const QByteArray& block);
  // The initial feedback of this cipher.
  QByteArray InitialFeedback() const;

  // The keyed block transforms of one key.
  struct Engines;

 private:
  void CheckKeyed() const;

  std::shared_ptr<const Engines> FEngines;  // null without a key; shared by equal keys
  std::array<quint8, 8> FInitialFeedback{};
};
