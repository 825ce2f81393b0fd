#pragma once
// The user's and the machine's standard folders: the XDG base and user folders, the
// temporary folder and the folder shared by all users. Paths come from the environment
// and from user-dirs.dirs as bytes and go through the path codec. Nothing here creates
// a folder or changes the current one. Results carry no trailing '/' (except "/").

#include <QString>

enum class TXdgUserDir { Desktop, Documents, Download, Music, Pictures, PublicShare, Templates, Videos };

QString HomeFolder();
QString XdgConfigHome();  // $XDG_CONFIG_HOME, else ~/.config
QString XdgDataHome();    // $XDG_DATA_HOME, else ~/.local/share
QString XdgCacheHome();   // $XDG_CACHE_HOME, else ~/.cache
// $XDG_RUNTIME_DIR when set to an absolute path, else empty.
QString XdgRuntimeDir();
// From user-dirs.dirs in the config folder, else ~/Desktop, ~/Documents, ...
QString XdgUserDir(TXdgUserDir which);
// $STEADFILE_COMMON_APPDATA when set; else /var/lib when the user may write there;
// else the user's data folder.
QString CommonAppDataFolder();
// $TMPDIR when it names a folder, else /tmp.
QString TempFolder();
