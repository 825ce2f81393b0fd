#pragma once
// A Quillmere endpoint over the local test peer: the file system registered with the
// manager, a private settings folder, and the host of one endpoint.

#include "remotefs/quillmere/QuillmereItems.h"
#include "remotefs/quillmere/QuillmereStream.h"
#include "tests/fixtures/quillmere/QuillmereTestPeer.h"

#include <gtest/gtest.h>

#include <QJsonObject>
#include <QTemporaryDir>

#include <functional>

class QuillmereTest : public testing::Test {
 protected:
  // One plain peer for the suite: starting Python costs more than all the requests.
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Writes the settings of one endpoint for that peer (extra lines for its section)
  // and returns its host.
  std::shared_ptr<TQuillmereHost> Connect(TQuillmereTestPeer& APeer, const QString& AExtra = QString(),
                                         int ATimeoutMs = 5000);
  std::shared_ptr<TQuillmereHost> Host() { return FHost; }
  TQuillmereTestPeer& Peer() { return *gPeer; }
  // Files in the peer's store.
  void Put(const QString& APath, const QByteArray& AData);
  QByteArray Stored(const QString& APath);
  void MakeFolder(const QString& APath);
  // The paths (query included) of the requests with that method.
  QStringList Asked(const QString& AMethod, TQuillmereTestPeer* APeer = nullptr);
  ICommonFSItemPtr Item(const QString& ARelative);
  IStreamPtr Stream(const QString& ARelative, bool AWrite);

  static std::shared_ptr<TQuillmereFileSystem> Root();

  static inline TQuillmereTestPeer* gPeer = nullptr;
  QTemporaryDir FConfig;
  QTemporaryDir FCacheHome;
  QByteArray FOldConfig, FOldCache;
  std::shared_ptr<TQuillmereHost> FHost;
};

// The message of the exception the work raises, or "<no error>".
QString ErrorMessage(const std::function<void()>& AWork);

// Bytes of a recognisable pattern.
QByteArray PatternBytes(int ASize, int ASeed = 0);
QByteArray ReadWhole(const IStreamPtr& AStream);
