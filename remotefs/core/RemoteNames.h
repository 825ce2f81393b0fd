#pragma once
// Names that come from a server become local target names when a copy lands on
// disk. A name that is empty, "." or "..", or holds '/' or NUL would leave the target
// folder or cut the path; such entries are refused where the item is made. '\' is a
// legal name character here and stays.

#include <QString>

// True when the name may become an item. Protocols whose commands end at a line
// break (FTP) also refuse CR and LF.
bool IsSafeRemoteName(const QString& name, bool refuseLineBreaks);
