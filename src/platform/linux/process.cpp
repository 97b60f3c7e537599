#include "platform/process.h"

#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <map>

#include "platform/errno_error.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace quorvel::platform {

std::uint32_t CurrentProcessId() {
  return static_cast<std::uint32_t>(::getpid());
}

Result<void> SpawnSelf(const std::vector<std::string>& arguments,
                       const std::vector<std::pair<std::string, std::string>>& environment) {
  char executable[PATH_MAX + 1];
  ssize_t n = ::readlink("/proc/self/exe", executable, PATH_MAX);
  if (n < 0) return SystemError("readlink /proc/self/exe", errno);
  executable[n] = '\0';

  std::map<std::string, std::string> merged;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    auto eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    merged[std::string(text.substr(0, eq))] = std::string(text.substr(eq + 1));
  }
  for (const auto& [name, value] : environment) merged[name] = value;
  std::vector<std::string> envText;
  envText.reserve(merged.size());
  for (const auto& [name, value] : merged) envText.push_back(name + "=" + value);

  std::vector<char*> argv;
  argv.push_back(executable);
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& text : envText) envp.push_back(text.data());
  envp.push_back(nullptr);

  // /proc/self/exe rather than the path: the binary may have been replaced or
  // moved since this process started.
  // The new process starts with no signal blocked and default dispositions:
  // this one blocks SIGINT and SIGTERM to receive them on a thread of its own.
  posix_spawnattr_t attributes;
  if (int rc = ::posix_spawnattr_init(&attributes); rc != 0) {
    return SystemError("posix_spawnattr_init", rc);
  }
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t child = 0;
  // Descriptors that libraries opened without O_CLOEXEC (a served connection,
  // say) must not leak into the new process: it keeps only the standard three.
  posix_spawn_file_actions_t files;
  if (int rc = ::posix_spawn_file_actions_init(&files); rc != 0) {
    ::posix_spawnattr_destroy(&attributes);
    return SystemError("posix_spawn_file_actions_init", rc);
  }
  ::posix_spawn_file_actions_addclosefrom_np(&files, 3);
  int rc = ::posix_spawn(&child, "/proc/self/exe", &files, &attributes, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&files);
  ::posix_spawnattr_destroy(&attributes);
  if (rc != 0) return SystemError("posix_spawn /proc/self/exe", rc);
  return {};
}

Result<void> WaitForProcessExit(const Context& ctx, std::uint32_t pid,
                                std::chrono::milliseconds timeout) {
  // A pid_t is a signed 32-bit number: anything larger cannot name a process.
  if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) {
    return Error(kNoSuchProcess);
  }
  // Called through syscall(2): glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd < 0) {
    if (errno == ESRCH) return Error(kNoSuchProcess);
    return SystemError("pidfd_open " + std::to_string(pid), errno);
  }
  // pidfd_open always sets close-on-exec.
  UniqueFd pidfd(fd);
  auto until = Context::Clock::now() + timeout;
  // Poll in short slices so that a cancelled context is noticed promptly.
  constexpr auto kSlice = std::chrono::milliseconds(100);
  for (;;) {
    if (auto err = ctx.Err()) return err;
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Context::Clock::now());
    if (left <= std::chrono::milliseconds(0)) return Error(DeadlineExceeded);
    auto slice = std::min(left, std::chrono::milliseconds(kSlice));
    pollfd entry{pidfd.get(), POLLIN, 0};
    int rc = ::poll(&entry, 1, static_cast<int>(slice.count()));
    if (rc < 0) {
      if (errno == EINTR) continue;
      return SystemError("poll pidfd", errno);
    }
    if (rc > 0) return {};
  }
}

}  // namespace quorvel::platform
