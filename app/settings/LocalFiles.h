#pragma once
// Small checks and folder creation on local paths, through the path codec (no QFile or
// QDir: a name may hold bytes that are not UTF-8).

#include <QString>

// A regular file or a folder (links followed, as the program reads through them).
bool SFIsFileAt(const QString& APath);
bool SFIsFolderAt(const QString& APath);
// Creates the folder and its missing parents (0700); EOSError when one cannot be made.
void SFForceFolder(const QString& AFolder);
