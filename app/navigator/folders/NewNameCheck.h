#pragma once
// The check both name dialogs run on every key: blanks at either end warn, an empty
// name or one with a separator-like character is refused, and so is a name that is
// taken. No widgets here; the dialogs show the result.

#include <QString>

#include <functional>

enum class TSFNameTaken { Nothing, Folder, File };

// The texts of one dialog: language-file key prefix ("USFCreateNewFolderFM_") and the
// English defaults.
struct TSFNameCheckTexts {
  QString KeyPrefix;
  QString SpacesLeft;
  QString SpacesRight;
  QString IllegalChar;  // "%s": the name
  QString FolderExists;
  QString FileExists;
};

struct TSFNameCheckResult {
  QString Message;  // empty: nothing to show
  bool CreateEnabled = false;
};

// AText is the edit's whole text; ATaken tells what the new path holds now.
TSFNameCheckResult SFCheckNewName(const QString& AText, const TSFNameCheckTexts& ATexts,
                                  const std::function<TSFNameTaken()>& ATaken);

// What a path holds in the file-system namespace: nothing, a container or another item.
TSFNameTaken SFNameTakenInNamespace(const QString& APath);
// What a local path holds, links not followed: a directory, anything else, or nothing.
TSFNameTaken SFNameTakenOnDisk(const QString& APath);

// The path with one trailing '/'.
QString SFWithTrailingSlash(const QString& APath);
