/*
 * Starts a program as the leader of a new process group, under the directories of a throwaway
 * user, and later ends the whole group. A sandbox creates the directories and supplies the
 * variables that point at them; Start lays such a map over this process's environment and spawns
 * the program; Stop signals the group and reaps its leader. A child object owns a group while its
 * pid is above 0, and a move hands that ownership on. A sandbox has to outlive the children using
 * it, since its destructor deletes their files.
 */
#include "startup/launch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <utility>

extern char** environ;

namespace quorvel::bench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr Code kSpawnFailed{"SPAWN_FAILED"};

Sandbox::Sandbox(const fs::path& parent) {
  std::string pattern = (parent / "user-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so it needs a buffer it may change. `parent` must
  // already exist.
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  root_ = pattern;
  for (const char* sub : {"home", "data", "cache", "config", "appdata"}) {
    fs::create_directories(root_ / sub);
  }
}

Sandbox::~Sandbox() {
  std::error_code ignored;
  // The overload with an error code reports a failed removal without throwing, as a destructor
  // must not throw.
  fs::remove_all(root_, ignored);
}

std::map<std::string, std::string> Sandbox::Environment() const {
  return {{"HOME", (root_ / "home").string()},
          {"XDG_DATA_HOME", (root_ / "data").string()},
          {"XDG_CACHE_HOME", (root_ / "cache").string()},
          {"XDG_CONFIG_HOME", (root_ / "config").string()},
          {"APPDATA", (root_ / "appdata").string()}};
}

Child::Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The group held so far is stopped first; overwriting its pid would leave it running with no
    // owner.
    if (pid_ > 0) Stop(Context::Background(), 2s);
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

Child::~Child() {
  if (pid_ > 0) Stop(Context::Background(), 2s);
}

Child Child::Start(const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>& overrides, Error& error) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    std::string name(text.substr(0, text.find('=')));
    // Overridden names are dropped from the inherited list, so none appears twice. An empty value
    // is not added back below, which is how "" removes a variable.
    if (!overrides.contains(name)) environment.emplace_back(text);
  }
  for (const auto& [name, value] : overrides) {
    if (!value.empty()) environment.push_back(name + "=" + value);
  }
  // These arrays point into `argv` and `environment`, so they are filled after the last insertion;
  // a later one could move the strings.
  std::vector<char*> args, envs;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : environment) envs.push_back(const_cast<char*>(e.c_str()));
  envs.push_back(nullptr);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group numbered after the child's own pid, which is why Stop can signal it
  // as -pid_.
  posix_spawnattr_setpgroup(&attributes, 0);
  // Standard output is the benchmark's report; the children's goes nowhere.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // No PATH search takes place, so argv[0] must be a path, and `argv` must not be empty. The error
  // number is the return value, not errno.
  int rc = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envs.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    error = Error::Wrap(argv[0] + ": " + std::strerror(rc), kSpawnFailed);
    return Child();
  }
  return Child(pid);
}

void Child::Stop(const Context& ctx, Context::Clock::duration patience) {
  if (pid_ <= 0) return;
  kill(-pid_, SIGTERM);
  auto [waiting, cancel] = WithTimeout(ctx, patience);
  int status = 0;
  // waitpid returns 0 while the leader still runs. It is polled every 5 ms, until it exits or the
  // waiting ends and SIGKILL follows.
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (SleepFor(waiting, 5ms)) {
      kill(-pid_, SIGKILL);
      // Blocks until the killed leader is reaped, so that no zombie stays behind.
      waitpid(pid_, &status, 0);
      break;
    }
  }
  // Helpers of the group (WebKit's web and network processes) go with it.
  kill(-pid_, SIGKILL);
  // Makes a second Stop and the destructor do nothing; the system may give the old number to
  // another process.
  pid_ = -1;
}

}  // namespace quorvel::bench
