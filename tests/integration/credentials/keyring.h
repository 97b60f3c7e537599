// A private Secret Service for tests: a D-Bus session bus of our own (no
// service activation, so nothing else can answer in its place) with GNOME
// Keyring unlocked on it, HOME and XDG_RUNTIME_DIR inside a temporary folder.
// Start() points this process's DBUS_SESSION_BUS_ADDRESS at it, so it must
// run before the process first talks to the Secret Service.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::testsupport {

// A missing file reads as an empty string, which lets WaitFor quote the log even when no child has
// created it.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream closes at the end of the statement, so the content has been handed to the
// system before the caller goes on.
inline void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

class Keyring {
 public:
  // mkdtemp replaces the six X characters in place, so pattern holds the real folder name
  // afterwards. No process runs until Start().
  Keyring() {
    std::string pattern = std::filesystem::temp_directory_path() / "quorvel-keyring-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
  }
  // The keyring goes before the bus it is connected to, and the folder last, since both use it.
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~Keyring() {
    Stop(keyring_);
    Stop(bus_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  // A copy would stop the same processes and remove the same folder a second time.
  Keyring(const Keyring&) = delete;
  Keyring& operator=(const Keyring&) = delete;

  // The order matters: the environment is set before the first Spawn because the children inherit
  // it, and the keyring starts once the bus has its socket.
  void Start() {
    std::filesystem::create_directories(dir_ / "home");
    std::filesystem::create_directories(dir_ / "run");
    // The XDG rules want the runtime directory open to its owner alone, mode 0700.
    std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
    address_ = "unix:path=" + (dir_ / "bus").string();
    std::ofstream(dir_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>"
        << address_
        << "</listen><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir_ / "home" / "data").c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    // --nofork keeps the daemon as our direct child, so the pid stored here is the one Stop must
    // signal and reap. --foreground does the same for the keyring below.
    bus_ = Spawn({"dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(), "--nofork"}, "");
    WaitFor([&] { return std::filesystem::exists(dir_ / "bus"); }, "the bus");
    // --unlock reads the password from standard input up to its end, which Spawn provides by
    // closing the pipe after writing.
    keyring_ = Spawn({"gnome-keyring-daemon", "--unlock", "--components=secrets", "--foreground"},
                     "test-password");
    // A running daemon may not have claimed its name yet, so this asks the bus who owns it until
    // there is an answer.
    WaitFor(
        [&] {
          pid_t probe =
              Spawn({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                     "org.freedesktop.DBus.GetNameOwner", "string:org.freedesktop.secrets"},
                    "");
          int status = 0;
          ::waitpid(probe, &status, 0);
          // A probe that could not be executed exits with 127 and counts as not ready, so a
          // missing dbus-send shows up as a timeout.
          return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        },
        "the keyring");
  }

  const std::filesystem::path& path() const { return dir_; }

 private:
  // A child in its own process group, its output in the folder's log and
  // `input` on its standard input.
  pid_t Spawn(const std::vector<std::string>& argv, const std::string& input) {
    int pipeFds[2];
    // Without O_CLOEXEC the child would keep the write end of its own input open and never see it
    // end. dup2 clears the flag on descriptor 0, so that copy survives exec.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const std::string log = (dir_ / "peers.log").string();
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      ::setpgid(0, 0);
      ::dup2(pipeFds[0], 0);
      // O_APPEND lets the children share one log without overwriting each other's lines.
      int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(out, 1);
      ::dup2(out, 2);
      // execvp wants a null-terminated array of pointers. They point into argv, which stays alive
      // until the exec.
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    ::close(pipeFds[0]);
    if (!input.empty() && ::write(pipeFds[1], input.data(), input.size()) < 0) {
      ::close(pipeFds[1]);
      throw std::runtime_error("write failed");
    }
    ::close(pipeFds[1]);
    return pid;
  }

  // Signals the whole group through the negative pid, waits about a second (100 rounds of 10 ms),
  // then kills it. The guard matters for a process that never started: negating -1 would address
  // process 1.
  static void Stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(-pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }

  template <class F>
  void WaitFor(F ready, const char* what) {
    // The steady clock keeps the ten-second limit independent of changes to the system time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ready()) {
      if (std::chrono::steady_clock::now() > until) {
        throw std::runtime_error(std::string("timed out waiting for ") + what + ": " +
                                 ReadFile(dir_ / "peers.log"));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  std::filesystem::path dir_;
  std::string address_;
  pid_t bus_ = -1;
  pid_t keyring_ = -1;
};

}  // namespace quorvel::testsupport
