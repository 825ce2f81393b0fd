#pragma once
// Runs a console action with its messages written into a text.

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <functional>

inline QString Captured(const std::function<int(std::FILE*)>& AAction, int& AExitCode) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* out = ::open_memstream(&buffer, &size);
  AExitCode = AAction(out);
  std::fclose(out);
  const QString text = QString::fromLocal8Bit(buffer, static_cast<qsizetype>(size));
  std::free(buffer);
  return text;
}
