#pragma once
// Our own FTP client over POSIX sockets and OpenSSL 3 (loaded on the first use of TLS,
// TlsLibrary.h): one control connection, data connections per transfer, explicit TLS
// (AUTH TLS, PBSZ 0, PROT P) with the certificate chain and host name verified and the
// control session resumed on the data connections.
//
// After every login: FEAT (decides UTF-8, REST STREAM and MLST), OPTS UTF8 ON when
// offered, TYPE I (bytes travel unchanged). Passive data connections always go to
// the control connection's peer address, whatever address PASV names; an active data
// connection is accepted only from that address.
//
// Paths are QString through PathCodec: bytes that are no valid UTF-8 survive the
// round trip, so a command names exactly what the server listed. A path holding CR,
// LF or NUL is refused before it is sent (it would inject commands).
//
// Every wait is bounded by the time-out; nothing blocks forever on a silent server.
// One thread uses a client at a time.

#include "remotefs/core/RemoteInterfaces.h"

#include "foundation/rtl/DateTime.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// A failure below the protocol or a reply the client cannot take.
SF_DECLARE_EXCEPTION(EFtpError, ECustomRemoteException);
// The peer closed the connection.
SF_DECLARE_EXCEPTION(EFtpConnClosed, EFtpError);
// An exchange did not complete within its deadline, however the server trickled.
SF_DECLARE_EXCEPTION(EFtpTimeout, EFtpError);
// A write position the file does not allow ("Bad position ...").
SF_DECLARE_EXCEPTION(EFtpFileAlreadyExists, EFtpError);
SF_DECLARE_EXCEPTION(EFtpUploadFileNameCanNotBeEmpty, EFtpError);

// The server answered with an error reply (4xx, 5xx).
class EFtpReplyError : public EFtpError {
 public:
  EFtpReplyError(int code, const QString& text);
  int Code() const { return FCode; }
  const char* ClassName() const override { return "EFtpReplyError"; }

 private:
  int FCode;
};

struct TFtpListEntry {
  enum TKind { File, Directory, SymbolicLink, SymbolicLinkToDirectory, BlockDevice, CharDevice, Fifo, Socket, Other };
  QString Name;
  TKind Kind = File;
  qint64 Size = 0;
  bool SizeAvailable = false;
  // GMT; MLSD gives UTC, LIST the server's local time (converted with LocalToGMT).
  TDateTime ModifiedGMT = 0;
  bool ModifiedAvailable = false;
  bool FromMLST = false;
  // A link: the text it points by, where the listing tells it (LIST "name -> text");
  // and, once resolved, the absolute folder it leads to.
  QString LinkText;
  QString LinkedFolder;
  // A link the server neither changes into nor sizes (550): why it leads nowhere.
  QString Unreachable;
  // The MLSD "unique" fact: the server's name for the file or folder itself, the same
  // whichever listed name (a link the server lists as a folder) leads to it.
  QString Unique;
  bool HasWin32Attributes = false;
  quint32 Win32Attributes = 0;
};

// Listing parsers. Entries naming "." or ".." (cdir/pdir) are left out.
std::vector<TFtpListEntry> ParseMlsxLines(const QByteArray& text);
std::vector<TFtpListEntry> ParseListLines(const QByteArray& text);
// One line of a listing (no line end) into the target; false when it holds no entry.
bool ParseListingLine(const QByteArray& line, bool machine, TFtpListEntry& entry);
// What one kept listing entry costs in memory, about: the listing cap counts it.
qint64 ListEntryCost(const TFtpListEntry& entry);

// Whether a server's LIST takes the option "-a" (dot files too) as an option. Shared by
// every connection of a host: some servers take "-a" for a name and list nothing, so it
// is used only once an answer to it agreed with plain LIST.
enum class TFtpDashA : int { Unknown = 0, Understood = 1, NotUnderstood = 2 };

// What an exchange told of the server: it completed, it failed, or the server let its
// whole deadline pass without completing it (no progress for that long).
enum class TFtpHealth { Healthy, Failed, TooSlow };
// One MLST fact line "fact=value;...; name" (the leading blank of MLST replies allowed).
bool ParseMlsxLine(const QByteArray& line, TFtpListEntry& entry);

struct TFtpSettings {
  QString Host;
  quint16 Port = 21;
  QString Username;
  QString Password;
  qint32 TimeoutMs = 30000;  // connect and every wait for the peer
  bool Passive = true;
  bool UseTls = false;
  quint16 DataPortMin = 0;  // active mode: the listener's port range (0 = any)
  quint16 DataPortMax = 0;
  // Caps on what one reply (all its lines) and one listing may hold: a server that
  // sends without end ends the connection with an error instead of eating memory.
  qint64 MaxReplyBytes = 4 << 20;
  // Both the bytes of a listing and the memory of its parsed entries count against it.
  qint64 MaxListingBytes = qint64(256) << 20;
  // The most one exchange may take however the server trickles, from its first byte
  // asked: the whole login (greeting to TYPE I), a reply, a whole listing (data port to
  // final reply), one block of a transfer. The time-out above bounds each wait within it.
  qint32 DeadlineMs = 300000;
  // The host's knowledge of "LIST -a" (see TFtpDashA); a client without one keeps its own.
  std::shared_ptr<std::atomic<int>> DashA;
};

class TFtpClient {
 public:
  TFtpClient();
  ~TFtpClient();
  TFtpClient(const TFtpClient&) = delete;
  TFtpClient& operator=(const TFtpClient&) = delete;

  // An extra CA file trusted besides the system's (tests use their own CA). Without
  // one, $STEADFILE_HTTP_CA_FILE is trusted when set, as by the HTTP client.
  static void SetExtraCaFile(const QString& file);

  TFtpSettings& Settings() { return FSettings; }
  void Connect();
  bool Connected() const;
  // Closes everything without waiting for the server.
  void Disconnect();
  void Noop();
  // True when a whole reply came on this connection less than AMs ago: it was alive then.
  bool AnsweredWithin(qint64 AMs) const;
  // A CWD to the absolute folder this connection is in already is not sent again,
  // unless reuse is false (the reply is wanted: does the folder still exist?).
  void ChangeDir(const QString& path, bool reuse = true);
  // The absolute folder the server says this connection is in (PWD); empty when it
  // answers none.
  QString CurrentDir();
  // Lists the current directory (item empty) with MLSD or LIST, or one item with MLST
  // or LIST <item>. An error reply to MLSD switches this connection to LIST. "LIST -a"
  // (dot files too) is asked only of a server whose answer to it once agreed with plain
  // LIST; any failure of it or an empty answer falls back on plain LIST.
  void DynListItems(std::vector<TFtpListEntry>& target, const QString& item);
  void MakeDir(const QString& path);
  void RemoveDir(const QString& path);
  void Delete(const QString& path);
  void Rename(const QString& from, const QString& to);
  // -1 when the server gives no size; its reply, when asked for.
  qint64 Size(const QString& path, int* replyCode = nullptr, QString* replyText = nullptr);
  // The modification time in GMT; 0 when the server gives none.
  TDateTime FileDate(const QString& path);
  // MFMT, or MDTM with a time where the server has no MFMT.
  void SetModTimeGMT(const QString& path, TDateTime timeGMT);
  // A raw command; the reply code (error replies do not raise).
  int SendCmd(const QString& command, QByteArray* replyText = nullptr);
  bool ResumeSupported() const { return FRestStream; }
  bool CanUseMLS() const { return FCanUseMLS; }
  // The server offers MDTM (FEAT): exact UTC file times.
  bool HasMDTM() const { return FHasMDTM; }
  // Uploads the bytes as the whole file (STOR).
  void Put(const QString& path, const QByteArray& bytes);

  // Split transfers: one open download or upload at a time.
  void StartRead(const QString& file, bool resume, qint64 position);
  // Fills the buffer unless the file ends first; 0 at the end. A failure after some bytes
  // gives those bytes; the failure is kept for TakeReadFailure, or raised by the next call.
  qint64 ReadBlock(char* buffer, qint64 size);
  std::exception_ptr TakeReadFailure() { return std::exchange(FReadFailure, nullptr); }
  // Ends the download (an early end gets an abort reply, which is ignored).
  void EndRead();
  void StartWrite(const QString& file, bool append);
  void WriteBlock(const char* buffer, qint64 size);
  // Ends the upload; the server's final error reply passes to the caller.
  void EndWrite();
  bool AsyncReadStarted() const { return FAsyncReadStarted; }
  bool AsyncWriteStarted() const { return FAsyncWriteStarted; }

  // Told of the connection's health: Failed when the control connection is lost (closed,
  // silent, out of step) or the server answers 421; TooSlow when a login, reply or
  // listing passed its deadline; Healthy when a listing or transfer ends as the server
  // confirms, or a download brings new bytes (progress, whatever ends the attempt later).
  // The reason is the failure's text. The owner paces reconnects by it.
  using THealthHook = std::function<void(TFtpHealth health, const QString& reason)>;
  void SetHealthHook(THealthHook hook) { FHealthHook = std::move(hook); }

  // The commands sent so far, passwords masked (for tests and traces).
  const QByteArrayList& SentCommands() const { return FSent; }

 private:
  struct Channel;
  struct TReply {
    int Code = 0;
    QByteArray Text;  // every line, joined by '\n'
  };

  QByteArray Wire(const QString& path) const;
  void SendLine(const QByteArray& line);
  TReply ReadReply();
  TReply Command(const QByteArray& line);
  TReply Expect(const QByteArray& line, std::initializer_list<int> codes);
  void Login();
  void ReadFeatures();
  void OpenDataChannel();
  void SecureDataChannel();
  void CloseDataChannel();
  // LIST lines, MLSD facts, or bare names (NLST: an entry of kind Other per name).
  enum class TListForm { Unix, Machine, Names };
  void ReadListing(std::vector<TFtpListEntry>& target, TListForm form);
  void ListInto(std::vector<TFtpListEntry>& target, const QByteArray& command, TListForm form);
  void ListFolderWithList(std::vector<TFtpListEntry>& target);
  // LIST, or "LIST -a" where the server takes it.
  void ListFolderLines(std::vector<TFtpListEntry>& target);
  // Links whose listed line holds more than one " -> ": the name the server lists.
  void SettleLinkNames(std::vector<TFtpListEntry>& target);
  // The deadline of the exchange starting now, on a channel; never past that of the
  // enclosing exchange (a login, a listing).
  void StartDeadline(Channel& channel, const QString& what);
  // Opens the enclosing exchange; the returned guard closes it.
  struct TExchange;
  TExchange OpenExchange(const QString& what);

  TFtpSettings FSettings;
  std::shared_ptr<void> FTlsContext;  // the SSL_CTX of this connection
  std::unique_ptr<Channel> FControl;
  std::unique_ptr<Channel> FData;
  int FListener = -1;
  QByteArray FPeerAddress;  // numeric address of the control peer
  int FPeerFamily = 0;
  bool FCanUseMLS = false;
  bool FRestStream = false;
  bool FHasMFMT = false;
  bool FHasMDTM = false;
  bool FUtf8 = false;
  // The folder the last CWD of this connection went to; a CWD to it again is not sent.
  QString FWorkingDir;
  bool FWorkingDirKnown = false;
  qint64 FLastReplyMs = -1;  // steady clock, when the last whole reply came
  bool FAsyncReadStarted = false;
  bool FAsyncWriteStarted = false;
  bool FReadEnded = false;
  std::exception_ptr FReadFailure;
  QByteArrayList FSent;
  THealthHook FHealthHook;
  // The steady-clock end of the enclosing exchange (0: none), and what to say then.
  qint64 FExchangeEndMs = 0;
  QString FExchangeText;

  void Health(TFtpHealth health, const QString& reason = QString()) {
    if (FHealthHook) FHealthHook(health, reason);
  }
  // The health a failure tells.
  void HealthOf(const EFtpError& failure) {
    Health(dynamic_cast<const EFtpTimeout*>(&failure) ? TFtpHealth::TooSlow : TFtpHealth::Failed,
           failure.Message());
  }
};
