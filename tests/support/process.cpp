/*
 * Starts programs with posix_spawnp, supervises them as process groups, and offers small file and
 * port helpers. Start sets up descriptors, signals and environment, feeds the input through a pipe
 * and returns a movable owner of the pid. A pid of -1 marks an owner with nothing to stop: Stop
 * and Wait leave it so, as does Running once it sees the leader gone, and later calls then return
 * at once.
 */
#include "support/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace quorvel::testsupport {
namespace {

// An override replaces the inherited entry of the same name. Splitting at the first '=' keeps any
// further ones in the value.
std::vector<std::string> MergedEnvironment(const std::map<std::string, std::string>& overrides) {
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [k, v] : overrides) merged[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : merged) out.push_back(k + "=" + v);
  return out;
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_) {
  // Leaves the source empty, so its destructor does not stop the process that has moved here.
  other.pid_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The process held so far is stopped before its pid is overwritten. The self-assignment check
    // keeps this from killing the very process being kept.
    Stop();
    pid_ = other.pid_;
    other.pid_ = -1;
  }
  return *this;
}

ChildProcess ChildProcess::Start(const std::vector<std::string>& argv,
                                 const std::map<std::string, std::string>& environment,
                                 const std::filesystem::path& logFile, const std::string& input) {
  // Append mode keeps what earlier runs wrote to the same log. The copies made by dup2 below do
  // not inherit close-on-exec, so the child keeps just those.
  int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log < 0) throw std::runtime_error("open " + logFile.string() + ": " + std::strerror(errno));
  int pipeFds[2];
  // Close-on-exec matters for the write end: a child that inherited it would hold its own stdin
  // open and not reach end of file.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    ::close(log);
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
  posix_spawn_file_actions_adddup2(&actions, log, 1);
  posix_spawn_file_actions_adddup2(&actions, log, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own group, so that the peer's helpers are stopped with it.
  posix_spawnattr_setpgroup(&attributes, 0);
  // Ignored signals and the signal mask survive exec. Without this reset, a child of a process
  // that ignores or blocks SIGTERM would not react to Stop.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  // The group, default signals and mask set above take effect only through these flags.
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> args;
  // The pointers lead into argv and, below, envStrings, which both live until the spawn has
  // returned. argv must hold at least the program name, looked up in PATH when it has no slash.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  auto envStrings = MergedEnvironment(environment);
  std::vector<char*> env;
  for (auto& e : envStrings) env.push_back(e.data());
  env.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(log);
  ::close(pipeFds[0]);
  // posix_spawnp returns the error number instead of setting errno.
  if (rc != 0) {
    ::close(pipeFds[1]);
    throw std::runtime_error("spawn " + argv[0] + ": " + std::strerror(rc));
  }
  ChildProcess child;
  child.pid_ = pid;
  std::size_t written = 0;
  // A write may take only part of the input, and it blocks while the pipe is full until the child
  // reads. Closing the pipe afterwards gives the child its end of file.
  while (written < input.size()) {
    ssize_t n = ::write(pipeFds[1], input.data() + written, input.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::close(pipeFds[1]);
  return child;
}

namespace {

// True once the leader has exited; it stays a zombie (WNOWAIT) so that its
// pid, and with it the group id, cannot be reused before the group is killed.
bool LeaderExited(pid_t pid) {
  siginfo_t info{};
  // With WNOHANG, waitid also returns 0 when nothing has exited; si_pid then stays 0, which the
  // comparison tells apart.
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

}  // namespace

bool ChildProcess::Running() {
  if (pid_ <= 0) return false;
  if (!LeaderExited(pid_)) return true;
  // The leader is gone; its helpers in the group may not be.
  Stop();
  return false;
}

void ChildProcess::Stop() {
  // Without this, negating the -1 of an empty owner would signal process 1.
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  // Polling ends the wait soon after a quick exit; only a leader that outlasts SIGTERM costs the
  // full three seconds.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (!LeaderExited(pid_) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Whatever is left of the group (helpers that ignore SIGTERM) goes now.
  ::kill(-pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

int ChildProcess::Wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  ::waitpid(pid_, &status, 0);
  ::kill(-pid_, SIGKILL);
  pid_ = -1;
  // A leader that exits with 3 gives 3; one killed by SIGKILL gives 128 + 9 = 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int Run(const std::vector<std::string>& argv, const std::filesystem::path& logFile,
        const std::map<std::string, std::string>& environment) {
  return ChildProcess::Start(argv, environment, logFile).Wait();
}

TempDir::TempDir(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the six X in place, so the string then holds
  // the real path.
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  }
  ::chmod(pattern.c_str(), 0755);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  std::filesystem::remove_all(path_, ignored);
}

int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  // The zeroed port asks the kernel to choose one, and getsockname reads it back.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("bind");
  }
  ::close(fd);
  return ntohs(a.sin_port);
}

bool WaitForPort(const std::string& host, int port, std::chrono::milliseconds bound,
                 ChildProcess* process) {
  auto until = std::chrono::steady_clock::now() + bound;
  // A colon marks an IPv6 address. The host must be numeric, since inet_pton resolves no names.
  int family = host.find(':') != std::string::npos ? AF_INET6 : AF_INET;
  while (std::chrono::steady_clock::now() < until) {
    if (process != nullptr && !process->Running()) return false;
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool ok = false;
    if (family == AF_INET) {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port));
      inet_pton(AF_INET, host.c_str(), &a.sin_addr);
      ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    } else {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(static_cast<uint16_t>(port));
      inet_pton(AF_INET6, host.c_str(), &a.sin6_addr);
      ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ::close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string ReadFile(const std::filesystem::path& path) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("write " + path.string());
}

}  // namespace quorvel::testsupport
