// Runs the real quorvel binary as a child process on a private storage root
// and talks to it over its HTTP bridge with libcurl.
#pragma once

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct BridgeAnswer {
  long status = 0;
  nlohmann::json body;
};

class QuorvelProcess {
 public:
  // Starts the binary with `arguments`; the environment is this process's
  // without a display, plus `environment` (an empty value unsets).
  QuorvelProcess(const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment, const std::string& logDir);
  ~QuorvelProcess();
  QuorvelProcess(const QuorvelProcess&) = delete;
  QuorvelProcess& operator=(const QuorvelProcess&) = delete;

  int pid() const { return pid_; }
  // Waits for the "Quorvel: http://…" line; false if the process ended first.
  bool WaitServing(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // POST /bridge/<object>/<method> with `arguments` (a JSON array text).
  BridgeAnswer Call(const std::string& object, const std::string& method,
                    const std::string& arguments = "[]");
  // Calls Mailbox.Accounts until its gate has opened (start-up has ended).
  nlohmann::json WaitStarted(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  void Signal(int signal);
  // Waits for the exit; the exit status, or nullopt when it did not end in time.
  std::optional<int> Wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  std::string Stderr() const;
  // Everything read so far (WaitServing reads it, to the end once the process closes it).
  std::string Stdout() const { return stdout_; }
  // "http://127.0.0.1:PORT" once WaitServing has seen the address.
  const std::string& base() const { return base_; }
  const std::string& token() const { return token_; }

 private:
  int pid_ = -1;
  int stdoutFd_ = -1;
  std::string stdout_;
  std::string stderrPath_;
  std::string base_;
  std::string token_;
  bool exited_ = false;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);

}  // namespace quorvel::testing
