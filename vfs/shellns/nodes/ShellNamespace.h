#pragma once
// The Linux shell namespace: a tree of nodes addressed by item ID lists (see
// idlist/ShellIDList.h), shared by the shell-namespace file system and the shell views.
//
//   Desktop (empty list)  "shell:desktop"   Home, XDG user folders, Computer, Network, Trash
//   Home                  $HOME             the real folder
//   Computer              "shell:computer"  "/" and the local drives, in mount-table order
//   Network               "shell:network"   network mounts and $XDG_RUNTIME_DIR/gvfs/*
//   Trash                 "shell:trash"     entries of the home and per-mount trashes
//
// Listing never stats a mount root (a dead network mount blocks). The mount and XDG
// tables are read once per namespace and guarded by a mutex; Reload reads them again.
// Every query takes an absolute ID; malformed lists raise ECheckError.

#include "vfs/shellns/idlist/ShellIDList.h"
#include "vfs/shellns/nodes/ShellTrash.h"
#include "vfs/shellns/nodes/XdgUserFolders.h"

#include "foundation/platform/VolumeInfo.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// Attribute bits of a node.
namespace SFGAO {
inline constexpr quint32 CANCOPY = 0x1, CANMOVE = 0x2, CANLINK = 0x4, STORAGE = 0x8, CANRENAME = 0x10,
                         CANDELETE = 0x20, HASPROPSHEET = 0x40, DROPTARGET = 0x100, GHOSTED = 0x8000,
                         LINK = 0x10000, SHARE = 0x20000, READONLY = 0x40000, STREAM = 0x400000,
                         VALIDATE = 0x1000000, REMOVABLE = 0x2000000, FILESYSANCESTOR = 0x10000000,
                         FOLDER = 0x20000000, FILESYSTEM = 0x40000000, HASSUBFOLDER = 0x80000000;
}
// What a listing returns.
namespace SHCONTF {
inline constexpr quint32 FOLDERS = 0x20, NONFOLDERS = 0x40, INCLUDEHIDDEN = 0x80, STORAGE = 0x800;
}
// Which name of a node.
namespace SHGDN {
inline constexpr quint32 NORMAL = 0, INFOLDER = 0x1, FOREDITING = 0x1000, FORADDRESSBAR = 0x4000,
                         FORPARSING = 0x8000;
}

// Where the namespace looks; the defaults are the process's own.
struct TShellEnvironment {
  QString Home;
  QString ConfigHome;
  QString DataHome;
  QString RuntimeDir;     // $XDG_RUNTIME_DIR; empty: /run/user/<uid>
  QString MountTable;     // empty: the process-wide table of VolumeInfo
  QString SysfsRoot;      // empty: the process-wide one
  QString FavoritesFolder;
  unsigned Uid = 0;
  static TShellEnvironment FromProcess();
};

// One node as a query sees it.
struct TShellNode {
  enum TKind { Desktop, Virtual, Folder, File, TrashFile, TrashFolder } Kind = Desktop;
  QByteArray Key;      // the virtual key of Virtual nodes
  QString Path;        // the real path; empty for Desktop and virtual Computer/Network/Trash
  bool IsMount = false;
  bool IsNetwork = false;
  std::optional<TTrashEntry> Trash;
  bool IsContainer() const { return Kind == Desktop || Kind == Virtual || Kind == Folder || Kind == TrashFolder; }
};

class TShellNamespace {
 public:
  explicit TShellNamespace(const TShellEnvironment& environment);
  const TShellEnvironment& Environment() const { return FEnv; }
  // Reads the mount, XDG and trash tables again.
  void Reload();

  // The node of an absolute ID; nothing when it names nothing (a gone file, an
  // unknown key or trash entry).
  std::optional<TShellNode> Resolve(const TItemIDList& absoluteID);
  // What a listing of a real folder learnt on the way: the folder's path and, item by
  // item, whether it is a folder (links followed). Empty for other nodes.
  struct TListedFolder {
    QString Path;
    std::vector<bool> IsFolder;
  };
  // Child items (relative) in a stable order; SHCONTF flags pick folders, other
  // items and dot-names. A node that is no container, or a folder that cannot be
  // read, has none (errno is left set by the failed read).
  QList<TShellIDItem> Children(const TItemIDList& absoluteID, quint32 shcontf, TListedFolder* listed = nullptr);
  // The same children in the same order, handed to `take` in batches (each with what
  // the listing learnt of its items) as they are ready. A real folder of more than
  // `firstBatch` entries (0: no limit) hands out its first `firstBatch` as soon as
  // it has been read, before the rest are put in order; other nodes come in one
  // batch. Nothing is handed out for a node without children.
  using TChildBatch = std::function<void(QList<TShellIDItem>& items, TListedFolder& listed)>;
  void ChildrenInBatches(const TItemIDList& absoluteID, quint32 shcontf, size_t firstBatch, const TChildBatch& take);
  // The node's name of the SHGDN kind; empty when it names nothing.
  QString DisplayName(const TItemIDList& absoluteID, quint32 shgdn);
  // The attribute bits of the node; 0 when it names nothing. HASSUBFOLDER of a real
  // folder needs the folder listed, so it is looked for only when asked.
  quint32 Attributes(const TItemIDList& absoluteID, bool withSubFolders = false);
  // A name as the user or another unit writes it: "/abs" (must exist), "file://"
  // URLs of this machine and "shell:desktop|computer|network|trash|home" (any case),
  // "shell:trash/<k>:<name>". Nil for anything else.
  TItemIDList Parse(const QString& name);
  // The ID of a special folder number; nil for folders this system has not.
  TItemIDList SpecialFolder(int csidl);
  // Renames a real child in place, never replacing; the new relative item, or
  // nothing with errno set.
  std::optional<TShellIDItem> SetName(const TItemIDList& absoluteID, const QString& newName);
  // The trash folders and where relative paths of each start: its mount, and
  // $XDG_DATA_HOME for the home trash (index 0).
  void Trashes(QList<TTrashFolder>& trashes, QList<QString>& topDirs);

  static QString Caption(const QByteArray& virtualKey);

 private:
  // Every trash read once: a listing reads it afresh, queries on its entries reuse
  // that reading while no trash folder changed and it is younger than two seconds.
  struct TTrashSnapshot {
    QList<TTrashFolder> Trashes;
    QList<QString> Tops;
    QList<TTrashEntry> Entries;               // trash by trash, each in name order
    QHash<QString, qsizetype> ByFilePath;     // index into Entries
    QHash<QString, qsizetype> ByShortName;
    QList<QByteArray> Stamps;                 // what the trash folders looked like
    qint64 TakenMs = 0;
  };
  std::shared_ptr<const TTrashSnapshot> TrashSnapshot(bool fresh);
  QByteArray TrashStamp(const TTrashFolder& trash) const;

  QList<TShellIDItem> VirtualChildren(const TShellNode& node, bool folders, bool others);
  void LoadTablesLocked();
  std::vector<TMountEntry> MountsLocked();
  bool IsNetworkMount(const TMountEntry& m) const;

  TShellEnvironment FEnv;
  std::recursive_mutex FLock;
  bool FLoaded = false;
  std::vector<TMountEntry> FMounts;
  QList<TXdgUserFolder> FXdg;
  std::shared_ptr<const TTrashSnapshot> FTrash;
};

using TShellNamespacePtr = std::shared_ptr<TShellNamespace>;

// The process's namespace, made from the process's environment on first use.
TShellNamespacePtr ShellNamespace();
// Replaces it (tests); nil makes the next call build one again.
void SetShellNamespace(const TShellNamespacePtr& shellNamespace);

// Equal when both name the same real path, else when their bytes are equal.
bool PIDLsEqual(TShellNamespace& shellNamespace, const TItemIDList& a, const TItemIDList& b);

// The local path of a "file://" URL of this machine (host empty or "localhost"),
// percent-decoded to bytes; nothing for other hosts, broken escapes and other texts.
std::optional<QString> FileUrlPath(const QString& url);
