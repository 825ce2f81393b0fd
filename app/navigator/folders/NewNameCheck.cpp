/*
 * Judges a name typed for a new item and returns the hint to show together with whether creating
 * may go ahead. SFCheckNewName goes from blanks to illegal characters and, if neither ends the
 * check, asks the caller's callback whether the name is taken. The two lookups at the end can
 * answer that question, one through the namespace and one straight from the disk. A later finding
 * overwrites the message of an earlier one.
 */
#include "app/navigator/folders/NewNameCheck.h"

#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Format.h"
#include "foundation/rtl/PathCodec.h"
#include "vfs/core/FileSystemManager.h"

#include <sys/stat.h>

namespace {

// Control characters count as blanks too; a no-break space (U+00A0) does not.
bool IsBlank(QChar AChar) { return AChar.unicode() <= u' '; }

QString TrimLeft(const QString& AText) {
  qsizetype i = 0;
  while (i < AText.size() && IsBlank(AText[i])) ++i;
  return AText.mid(i);
}

QString TrimRight(const QString& AText) {
  qsizetype n = AText.size();
  while (n > 0 && IsBlank(AText[n - 1])) --n;
  return AText.left(n);
}

QString Text(const TSFNameCheckTexts& ATexts, const char* AName, const QString& ADefault, const QString& AText) {
  return FormatTranslated(ATexts.KeyPrefix + QLatin1String(AName), ADefault, {AText});
}

}  // namespace

TSFNameCheckResult SFCheckNewName(const QString& AText, const TSFNameCheckTexts& ATexts,
                                  const std::function<TSFNameTaken()>& ATaken) {
  TSFNameCheckResult result;
  // Blanks at the ends only warn: such names are legal.
  if (AText != TrimLeft(AText))
    result.Message = Text(ATexts, "ContainSpacesLeft", ATexts.SpacesLeft, AText);
  else if (AText != TrimRight(AText))
    result.Message = Text(ATexts, "ContainSpacesRight", ATexts.SpacesRight, AText);
  // An all-blank name keeps the left-blank warning set above; an empty one is refused without a
  // message.
  if (TrimRight(TrimLeft(AText)).isEmpty()) {
    result.CreateEnabled = false;
    return result;
  }
  static const QString kIllegal = QStringLiteral("/:<>\\");
  for (QChar c : AText) {
    if (kIllegal.contains(c)) {
      result.Message = Text(ATexts, "ContainIllegalChar", ATexts.IllegalChar, AText);
      result.CreateEnabled = false;
      return result;
    }
  }
  // Without a callback the name counts as free. The Nothing case leaves the message alone, so " a"
  // can be created and still shows its left-blank warning.
  switch (ATaken ? ATaken() : TSFNameTaken::Nothing) {
    case TSFNameTaken::Folder:
      result.Message = Text(ATexts, "FolderExists", ATexts.FolderExists, AText);
      result.CreateEnabled = false;
      break;
    case TSFNameTaken::File:
      result.Message = Text(ATexts, "FileExists", ATexts.FileExists, AText);
      result.CreateEnabled = false;
      break;
    case TSFNameTaken::Nothing:
      result.CreateEnabled = true;
      break;
  }
  return result;
}

TSFNameTaken SFNameTakenInNamespace(const QString& APath) {
  const ICommonFSItemPtr item = FileSystemManager()->FindItemByFullName(APath);
  if (!item) return TSFNameTaken::Nothing;
  return Supports<ICommonContainerFSItem>(item) ? TSFNameTaken::Folder : TSFNameTaken::File;
}

TSFNameTaken SFNameTakenOnDisk(const QString& APath) {
  struct stat st;
  if (::lstat(PathCodec::Encode(APath).constData(), &st) != 0) return TSFNameTaken::Nothing;
  return S_ISDIR(st.st_mode) ? TSFNameTaken::Folder : TSFNameTaken::File;
}

// "/" comes back unchanged, and an empty path becomes "/".
QString SFWithTrailingSlash(const QString& APath) {
  return APath.endsWith(QLatin1Char('/')) ? APath : APath + QLatin1Char('/');
}
