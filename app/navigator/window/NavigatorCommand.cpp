/*
 * Works out what the navigator may do with the item in one pane and the folder in the other, and
 * puts a copy or move into command text. The check looks both paths up on disk and yields the
 * folders and button states; the captions are then chosen from that result without touching the
 * disk again. The stored defaults are kept twice, once for all windows and once under the window's
 * own branch, and paths read back are tested against the disk before use.
 */
#include "app/navigator/window/NavigatorCommand.h"

#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/StringList.h"
#include "foundation/rtl/TextLookup.h"

#include <sys/stat.h>

namespace {

QString BoolText(bool AValue) { return AValue ? QStringLiteral("True") : QStringLiteral("False"); }

// An empty path becomes "/", so callers have to rule out empty input first.
QString WithSlash(const QString& APath) {
  return APath.endsWith(QLatin1Char('/')) ? APath : APath + QLatin1Char('/');
}

QString WithoutSlash(const QString& APath) {
  return APath.size() > 1 && APath.endsWith(QLatin1Char('/')) ? APath.chopped(1) : APath;
}

// Local names: letter case counts, and "/a" and "/a/" are one folder; so are two
// spellings of it through a link or a bind mount, which the folder itself tells.
bool SameFolder(const QString& A, const QString& B) {
  // Comparing the text first also settles equal paths that cannot be looked up on disk; the device
  // and inode pair decides the rest.
  if (WithSlash(A) == WithSlash(B)) return true;
  struct stat a, b;
  return ::stat(PathCodec::Encode(A).constData(), &a) == 0 && ::stat(PathCodec::Encode(B).constData(), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

// The lookup follows links: a link to a folder counts as a folder, and a dangling link as nothing.
// Whatever exists and is not a folder counts as a file.
TSFPathKind SFPathKind(const QString& APath) {
  if (APath.isEmpty()) return TSFPathKind::Nothing;
  struct stat st;
  if (::stat(PathCodec::Encode(APath).constData(), &st) != 0) return TSFPathKind::Nothing;
  return S_ISDIR(st.st_mode) ? TSFPathKind::Folder : TSFPathKind::File;
}

QString SFNavigatorCopyCommand(const QStringList& ASources, const QString& ATarget, bool AMove,
                               bool ACopyFolderToSubFolder) {
  // The command processor reads the text back with the same comma-text rules.
  TStringList sources;
  for (const QString& source : ASources) sources.Add(source);
  TStringList command;
  command.SetValue(QStringLiteral("Cmd"), QStringLiteral("DoCopy"));
  // The source list is comma text inside a value of another comma text, so a reader has to split
  // twice: first the command, then Source.
  command.SetValue(QStringLiteral("Source"), sources.CommaText());
  command.SetValue(QStringLiteral("Target"), ATarget);
  command.SetValue(QStringLiteral("MoveContents"), BoolText(AMove));
  command.SetValue(QStringLiteral("CopyFolderToSubFolder"), BoolText(ACopyFolderToSubFolder));
  return command.CommaText();
}

QString SFNavigatorDropTarget(const QString& AItemPath, const QString& APaneFolder) {
  // A file cannot receive a drop, so the pane's folder takes it. A path that does not exist is no
  // file and is returned unchanged.
  if (AItemPath.isEmpty() || SFPathKind(AItemPath) == TSFPathKind::File) return APaneFolder;
  return AItemPath;
}

TSFNavigatorCheck SFNavigatorCheck(const QString& AItem, const QString& ATarget, int ASelected) {
  TSFNavigatorCheck check;
  const TSFPathKind item = SFPathKind(AItem);
  check.ItemIsFolder = item == TSFPathKind::Folder;
  check.ItemIsFile = item == TSFPathKind::File;
  if (check.ItemIsFile) {
    const QString file = WithoutSlash(AItem);
    const qsizetype slash = file.lastIndexOf(QLatin1Char('/'));
    // "/home/a.txt" has its last slash at 5 and gives "/home"; "/a.txt" has it at 0, where the cut
    // would leave an empty text, so the root is named outright.
    check.SourceFolder = slash <= 0 ? QStringLiteral("/") : file.left(slash);
  } else if (check.ItemIsFolder) {
    check.SourceFolder = AItem;
  }
  check.SourceValid = check.ItemIsFile || !check.SourceFolder.isEmpty();
  if (SFPathKind(ATarget) == TSFPathKind::Folder) check.TargetFolder = ATarget;
  // Both folders must be known before they are compared, since an empty one would match the root.
  check.SameFolder = !check.TargetFolder.isEmpty() && !check.SourceFolder.isEmpty() &&
                     SameFolder(check.SourceFolder, check.TargetFolder);
  // Copying does not depend on the selection count, while deleting needs at least one selected
  // entry.
  check.CopyEnabled = !check.TargetFolder.isEmpty() && check.SourceValid && !check.SameFolder;
  check.NewFolderEnabled = check.SourceValid;
  check.DeleteEnabled = check.SourceValid && ASelected > 0;
  return check;
}

TSFNavigatorCaptions SFNavigatorCaptions(const TSFNavigatorCheck& ACheck, int ASelected,
                                         bool ACopyFolderToSubFolder, const QString& ADefaultSource,
                                         const QString& ADefaultTarget) {
  const auto text = [](const char* AKey, const char* AEnglish) {
    return TranslateText(QLatin1String(AKey), QLatin1String(AEnglish));
  };
  const QString copyFolder = text("UCopyFilesModalFM_SrcCopyDirectory", "Copy this folder");
  const QString copyFile = text("UCopyFilesModalFM_SrcCopyFile", "Copy this file");
  TSFNavigatorCaptions captions{ADefaultSource, ADefaultTarget};
  // With no target folder the target caption keeps its default, and only the source caption
  // follows the item.
  if (ACheck.TargetFolder.isEmpty()) {
    if (ACheck.ItemIsFolder)
      captions.Source = copyFolder;
    else if (ACheck.ItemIsFile)
      captions.Source = copyFile;
  } else if (ACheck.ItemIsFolder && ASelected <= 1 && ACopyFolderToSubFolder) {
    captions.Source = copyFolder;
    captions.Target =
        text("UCopyFilesModalFM_DstPlaceInSubDirectory", "-> Place it as subfolder of this folder");
  } else if (ACheck.ItemIsFolder) {
    captions.Source = text("UCopyFilesModalFM_SrcCopyDirectoryContents", "Copy contents of this folder");
    captions.Target = text("UCopyFilesModalFM_DstPlaceContentsInDirectory", "-> Place contents in this folder");
  } else if (ACheck.ItemIsFile) {
    captions.Source = copyFile;
    captions.Target = text("UCopyFilesModalFM_DstPlaceInDirectory", "-> Place it in this folder");
  } else {
    captions.Target = text("UCopyFilesModalFM_DstPlaceThemInDirectory", "-> Copy into this folder");
  }
  return captions;
}

// The window's own value wins; the shared one is only the fallback, and an empty text comes back
// when neither is stored.
QString TSFNavigatorDefaults::Read(const QString& AGlobal, const QString& AName) const {
  const QString global = FOptions->GetAsWideStringDef(AGlobal + FOptions->Delimiter() + AName, QString());
  return FOptions->GetAsWideStringDef(FBranch + AName, global);
}

// Writing both places lets a window with no value of its own start from the last one written by
// any window.
void TSFNavigatorDefaults::Write(const QString& AGlobal, const QString& AName, const QVariant& AValue) {
  if (AValue.typeId() == QMetaType::Bool) {
    FOptions->SetValue(AGlobal + FOptions->Delimiter() + AName, AValue);
    FOptions->SetValue(FBranch + AName, AValue);
    return;
  }
  FOptions->SetWideString(AGlobal + FOptions->Delimiter() + AName, AValue.toString());
  FOptions->SetWideString(FBranch + AName, AValue.toString());
}

// A folder comes back with a closing slash and a file without one; a stored path that has since
// disappeared gives an empty text.
QString TSFNavigatorDefaults::DefaultSourcePath() const {
  const QString path = Read(QStringLiteral("DefaultPath"), QStringLiteral("DefaultSourcePath"));
  switch (SFPathKind(path)) {
    case TSFPathKind::Folder:
      return WithSlash(path);
    case TSFPathKind::File:
      return path;
    default:
      return QString();
  }
}

void TSFNavigatorDefaults::SetDefaultSourcePath(const QString& AValue) {
  Write(QStringLiteral("DefaultPath"), QStringLiteral("DefaultSourcePath"), AValue);
}

QString TSFNavigatorDefaults::DefaultTargetPath() const {
  const QString path = Read(QStringLiteral("DefaultPath"), QStringLiteral("DefaultTargetPath"));
  // Unlike the source, a target must be a folder, so a stored file path gives an empty text here.
  return SFPathKind(path) == TSFPathKind::Folder ? WithSlash(path) : QString();
}

void TSFNavigatorDefaults::SetDefaultTargetPath(const QString& AValue) {
  Write(QStringLiteral("DefaultPath"), QStringLiteral("DefaultTargetPath"), AValue);
}

bool TSFNavigatorDefaults::LeftIsDefaultSourcePanel() const {
  const QString key = QStringLiteral("Panel") + FOptions->Delimiter() + QStringLiteral("LeftIsDefault");
  // With nothing stored in either place, the left pane is the source.
  const bool global = FOptions->GetValueDef(key, true).toBool();
  return FOptions->GetValueDef(FBranch + QStringLiteral("LeftIsDefault"), global).toBool();
}

void TSFNavigatorDefaults::SetLeftIsDefaultSourcePanel(bool AValue) {
  Write(QStringLiteral("Panel"), QStringLiteral("LeftIsDefault"), AValue);
}
