#pragma once
// Open descriptors of this process, to show that a path leaks none.

#include <dirent.h>

inline int OpenFdCount() {
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return -1;
  int n = 0;
  while (::readdir(d)) ++n;
  ::closedir(d);
  return n;
}
