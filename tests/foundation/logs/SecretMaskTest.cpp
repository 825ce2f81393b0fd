#include "foundation/logs/SecretMask.h"

#include "foundation/logs/InMemoryLog.h"
#include "foundation/rtl/Trace.h"

#include <gtest/gtest.h>

#include <QStringList>

TEST(SecretMask, HidesSecretsAndLeavesTheRest) {
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {
      {"Cmd=DoCopy,Source=ftp://alice:hunter2@127.0.0.1:2121/x,Target=/t",
       "Cmd=DoCopy,Source=ftp://*******@127.0.0.1:2121/x,Target=/t"},
      {"Source: ftp://bob@host/a, Target: /t", "Source: ftp://*******@host/a, Target: /t"},
      // The whole user part, whatever the password holds.
      {"Cmd=DoCopy,Source=ftp://alice:hun,ter2@127.0.0.1/x,Target=/t",
       "Cmd=DoCopy,Source=ftp://*******@127.0.0.1/x,Target=/t"},
      {"ftp://alice:my secret phrase@127.0.0.1/x", "ftp://*******@127.0.0.1/x"},
      {"\"Source=ftp://alice:pa\"\"ss@127.0.0.1/x\",Target=/t", "\"Source=ftp://*******@127.0.0.1/x\",Target=/t"},
      {"ftp://alice:pa'ss@h/x ftp://bob:pa<ss>@h2", "ftp://*******@h/x ftp://*******@h2"},
      {"ftp://alice:p@ss@h:21/x", "ftp://*******@h:21/x"},
      {"ftp://alice:pa#ss9@127.0.0.1:20110/dir: not copied: File not found",
       "ftp://*******@127.0.0.1:20110/dir: not copied: File not found"},
      {"ftp://alice:pa?ss9@host/x", "ftp://*******@host/x"},
      {"ftp://alice:pa/ss9@host/x", "ftp://*******@host/x"},
      {"ftp://ann@example.org:pw@host/x", "ftp://*******@host/x"},
      {"FTP://alice:pw@[::1]:21/x", "FTP://*******@[::1]:21/x"},
      {"ftp://alice:my secret@h/x and mail ann@example.org", "ftp://*******@h/x and mail ann@example.org"},
      {"Source=ftp://h/x,Target=ftp://u:pw@h2/y", "Source=ftp://h/x,Target=ftp://*******@h2/y"},
      // Nothing past the URL: a later address is no user part of it.
      {"Copy ftp://host:21 to someone@example.com/dir", "Copy ftp://host:21 to someone@example.com/dir"},
      {"ftp://host:21/dir to ann@example.org", "ftp://host:21/dir to ann@example.org"},
      {"see ftp://host/pub/x then mail ann@example.org", "see ftp://host/pub/x then mail ann@example.org"},
      {"ftp://host to ann@example.org", "ftp://host to ann@example.org"},
      {"ftp://[::1]:21 to ann@example.org", "ftp://[::1]:21 to ann@example.org"},
      {"two lines ftp://h/x\nmail ann@example.org", "two lines ftp://h/x\nmail ann@example.org"},
      {"get https://h/f?name=a&access_token=s3cr3t&x=1", "get https://h/f?name=a&access_token=*******&x=1"},
      {"get https://h/f?X-Amz-Signature=abc", "get https://h/f?X-Amz-Signature=*******"},
      {"Authorization eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig ok", "Authorization ******* ok"},
      {"post https://hooks.slack.com/services/T0/B0/XyZ done", "post https://hooks.slack.com/services/******* done"},
      {"Password=hunter2,Target=/t", "Password=*******,Target=/t"},
      {"PassPhrase: open sesame", "PassPhrase: *******"},
      // Nothing secret: paths and plain URLs stay as they are.
      {"Copying /home/ann/passports/scan.pdf", "Copying /home/ann/passports/scan.pdf"},
      {"ftp://host/pub/IMG_20240101_123456.jpg", "ftp://host/pub/IMG_20240101_123456.jpg"},
      {"/srv/services/data/file", "/srv/services/data/file"},
      {"mail ann@example.org", "mail ann@example.org"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SFMaskSecrets(QString::fromUtf8(c.text)), QString::fromUtf8(c.shown)) << c.text;
}

// The trace log keeps no secret: what a report or the log window shows is masked already.
TEST(SecretMask, TheTraceLogKeepsLinesMasked) {
  InitializeInMemoryLog();
  TraceLine(QStringLiteral("TCopyFileThread.InitParams Source: ftp://alice:hunter2@127.0.0.1:2121/x"));
  QStringList lines;
  GetInMemoryLogLines(lines);
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_FALSE(lines.join(QLatin1Char('\n')).contains(QLatin1String("hunter2")));
  EXPECT_TRUE(lines.last().endsWith(QLatin1String("ftp://*******@127.0.0.1:2121/x"))) << lines.last().toStdString();
  TraceLine(QStringLiteral("TCopyFileThread.InitParams Source: ftp://alice:hun#ter?2@127.0.0.1:2121/x"));
  GetInMemoryLogLines(lines);
  EXPECT_FALSE(lines.join(QLatin1Char('\n')).contains(QLatin1String("ter?2"))) << lines.last().toStdString();
}
