// Test helpers: a child process started in its own process group and killed
// (group and all) when its owner goes away, plus temporary folders and ports.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quorvel::testsupport {

// A process group led by one child. The destructor sends SIGTERM to the group,
// waits briefly, then SIGKILL, and reaps the leader, so that no peer outlives
// its test even when the test fails.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() { Stop(); }
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;

  // Starts `argv` with `environment` added to (and overriding) this process's
  // environment; stdout and stderr go to `logFile`, stdin reads `input`.
  // Throws std::runtime_error when the program cannot be started.
  static ChildProcess Start(const std::vector<std::string>& argv,
                            const std::map<std::string, std::string>& environment,
                            const std::filesystem::path& logFile, const std::string& input = {});

  pid_t pid() const { return pid_; }
  // True while the leader has not exited.
  bool Running();
  void Stop();
  // Waits for the leader to exit; its exit status (128+signal when killed).
  int Wait();

 private:
  pid_t pid_ = -1;
};

// Runs `argv` to completion; its exit status.
int Run(const std::vector<std::string>& argv, const std::filesystem::path& logFile,
        const std::map<std::string, std::string>& environment = {});

// A folder under TMPDIR (or /tmp) removed with its contents by the destructor.
// Mode 0755: peers that drop privileges must be able to search it.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "quorvel-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort();

// Polls until a TCP connect to host:port succeeds; false when `bound` passes
// first or `process` (when given) exits.
bool WaitForPort(const std::string& host, int port, std::chrono::milliseconds bound,
                 ChildProcess* process = nullptr);

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& content);

}  // namespace quorvel::testsupport
