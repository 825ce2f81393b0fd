/*
 * Checks a host form that carries a job's name and buffer size along with its copy window, and the
 * conversion of folder paths to file URLs. The host gets a callback that builds the job and the
 * window, so the window can take the host as its parent and is gone once the host is. The URL
 * checks compare encoded text, where a lost or altered byte of the path would show.
 */
#include "copyengine/job/CopyJob.h"
#include "copyengine/ui/QtShellOpener.h"
#include "copyengine/ui/SFAutomotiveFM.h"
#include "copyengine/ui/SteadfileFM.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/StringList.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>

#include <memory>

namespace {

TEST(SFAutomotiveHost, CarriesTheUniqueNameAndAHiddenCopyWindow) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile source(dir.filePath(QStringLiteral("a.bin")));
  ASSERT_TRUE(source.open(QIODevice::WriteOnly));
  source.close();

  // Both pointers live outside the block, so the test can still ask about the window after the
  // host is destroyed.
  QPointer<TfmSteadfile> window;
  QWidget* owner = nullptr;
  {
    TfmSFAutomotive host;
    EXPECT_EQ(host.windowTitle(), QStringLiteral("Automotive form"));
    EXPECT_EQ(host.size(), QSize(347, 253));
    host.Prepare(QStringLiteral("Job-7F3A"), 65536, [&](QWidget* AOwner) {
      owner = AOwner;
      TStringList params;
      params.Add(QStringLiteral("Source=") + source.fileName());
      params.Add(QStringLiteral("Target=") + dir.path());
      TSFHostedCopyWindow made;
      // The job is made first because the window is constructed on a reference to it; both go to
      // the host together.
      made.Job = std::make_unique<TSFCopyJob>(params);
      made.Window = std::make_unique<TfmSteadfile>(*made.Job, TSFCopyWindowParts{}, AOwner);
      return made;
    });
    EXPECT_EQ(owner, &host);
    EXPECT_EQ(host.windowTitle(), QStringLiteral("Job-7F3A"));
    EXPECT_EQ(host.UninqueName(), QStringLiteral("Job-7F3A"));
    EXPECT_EQ(host.BufferSize(), 65536);
    window = host.Steadfile();
    ASSERT_FALSE(window.isNull());
    EXPECT_TRUE(window->isHidden());
    // The window has a parent, yet must remain a top-level window and not become a widget inside
    // the host.
    EXPECT_TRUE(window->isWindow());
  }
  EXPECT_TRUE(window.isNull());
}

TEST(QtShellOpener, FolderUrlKeepsEveryByte) {
  // Left bare, # and ? would start a fragment or a query, so they become %23 and %3F. The bytes FF
  // FE are not valid UTF-8 and must still come out as %FF%FE; ü is the two bytes C3 BC.
  struct Case {
    QString Folder;
    QString Url;
  };
  for (const Case& c :
       {Case{QStringLiteral("/tmp/a b"), QStringLiteral("file:///tmp/a%20b")},
        Case{QStringLiteral("/tmp/#x?y"), QStringLiteral("file:///tmp/%23x%3Fy")},
        Case{PathCodec::Decode(QByteArray("/media/\xff\xfe")), QStringLiteral("file:///media/%FF%FE")},
        Case{QString::fromUtf8("/home/ü"), QStringLiteral("file:///home/%C3%BC")}}) {
    const QUrl url = TQtShellOpener::FolderUrl(c.Folder);
    EXPECT_TRUE(url.isValid()) << c.Folder.toStdString();
    EXPECT_EQ(QString::fromLatin1(url.toEncoded()), c.Url);
    EXPECT_TRUE(url.isLocalFile());
  }
}

// An empty URL is the sign of refusal, and an empty path is refused like a relative one.
TEST(QtShellOpener, RelativePathsGiveNoUrl) {
  EXPECT_TRUE(TQtShellOpener::FolderUrl(QStringLiteral("relative/dir")).isEmpty());
  EXPECT_TRUE(TQtShellOpener::FolderUrl(QString()).isEmpty());
}

}  // namespace
