#pragma once
// Test support for named objects: a private runtime folder per test, and children
// forked to act as another process.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// Points XDG_RUNTIME_DIR at a fresh folder for the life of the object.
class TScopedRuntimeDir {
 public:
  TScopedRuntimeDir() {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) FOld = old;
    char pattern[] = "/tmp/sf-rt-XXXXXX";
    FDir = mkdtemp(pattern);
    setenv("XDG_RUNTIME_DIR", FDir.c_str(), 1);
  }
  ~TScopedRuntimeDir() {
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
    if (FOld)
      setenv("XDG_RUNTIME_DIR", FOld->c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
  }
  const std::string& Dir() const { return FDir; }
  std::string Folder() const { return FDir + "/steadfile"; }

 private:
  std::string FDir;
  std::optional<std::string> FOld;
};

// Runs `body` in a forked child; its result is the child's exit code. The child never
// returns into the test and skips every destructor, as a crashed process would.
inline pid_t ForkChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    int rc = 90;
    try {
      rc = body();
    } catch (const std::exception&) {
      rc = 91;
    } catch (...) {
      rc = 92;
    }
    _exit(rc);
  }
  return pid;
}

// The child's exit code, or 128 + signal when it was killed.
inline int WaitChild(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline constexpr uid_t kNobody = 65534;
