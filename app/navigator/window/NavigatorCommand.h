#pragma once
// What the navigator decides without any widget: the copy command it queues, where a
// drop goes, which buttons its state allows and what its captions say, and the
// folders it starts with. The window is a thin form over these.

#include "foundation/options/CommonOptions.h"

#include <QString>
#include <QStringList>

enum class TSFPathKind { Nothing, Folder, File };
// Follows links: a link to a folder is a folder, as the user sees it.
TSFPathKind SFPathKind(const QString& APath);

// The command text the main window runs for a copy or move: Cmd, Source (the sources
// as comma text), Target, MoveContents and CopyFolderToSubFolder, in that order. A key
// whose value is empty is left out, so a copy without a target carries no Target.
QString SFNavigatorCopyCommand(const QStringList& ASources, const QString& ATarget, bool AMove,
                               bool ACopyFolderToSubFolder);

// Where a drop on a pane goes: the item under the drop when it is not a file, else the
// pane's folder.
QString SFNavigatorDropTarget(const QString& AItemPath, const QString& APaneFolder);

// The buttons and captions one state of the two panes gives.
struct TSFNavigatorCheck {
  QString SourceFolder;
  QString TargetFolder;
  bool SourceValid = false;
  bool ItemIsFolder = false;
  bool ItemIsFile = false;
  // The source folder is the target folder (one folder, however each is spelt).
  bool SameFolder = false;
  bool CopyEnabled = false;  // Copy and Move, by button or key
  bool NewFolderEnabled = false;
  bool DeleteEnabled = false;
};
// AItem: the source pane's item; ATarget: the target pane's folder; ASelected: the
// number of selected source items.
TSFNavigatorCheck SFNavigatorCheck(const QString& AItem, const QString& ATarget, int ASelected);

struct TSFNavigatorCaptions {
  QString Source;
  QString Target;
};
// The caption texts (translated) for a checked state; the defaults are the labels'
// own texts.
TSFNavigatorCaptions SFNavigatorCaptions(const TSFNavigatorCheck& ACheck, int ASelected,
                                         bool ACopyFolderToSubFolder, const QString& ADefaultSource,
                                         const QString& ADefaultTarget);

// The navigator's last-used folders and pane roles: a global value written by every
// navigator that closes, and the same value per window (under ABranch, which ends in
// the store's delimiter) that falls back to the global one.
class TSFNavigatorDefaults {
 public:
  TSFNavigatorDefaults(ICommonOptionsPtr AOptions, QString ABranch)
      : FOptions(std::move(AOptions)), FBranch(std::move(ABranch)) {}
  // An existing folder (with a trailing '/') or file; anything else is empty.
  QString DefaultSourcePath() const;
  void SetDefaultSourcePath(const QString& AValue);
  // An existing folder with a trailing '/', else empty.
  QString DefaultTargetPath() const;
  void SetDefaultTargetPath(const QString& AValue);
  bool LeftIsDefaultSourcePanel() const;
  void SetLeftIsDefaultSourcePanel(bool AValue);

 private:
  QString Read(const QString& AGlobal, const QString& AName) const;
  void Write(const QString& AGlobal, const QString& AName, const QVariant& AValue);

  ICommonOptionsPtr FOptions;
  QString FBranch;
};
