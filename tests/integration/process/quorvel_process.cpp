/*
 * Starts the server binary as a child process and gives tests a small client for its HTTP bridge.
 * The constructor spawns the child with its stdout on a pipe and its stderr in a file; WaitServing
 * reads the address and token from that pipe, so it must succeed before Call or WaitStarted can
 * reach the server. Wait reaps the child and marks it as exited, which Signal and the destructor
 * check before sending anything to its pid.
 */
#include "quorvel_process.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

extern char** environ;

namespace quorvel::testing {

TempDir::TempDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "quorvel-process-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs the writable string. The canonical
  // form keeps later path comparisons free of symbolic links.
  path_ = std::filesystem::canonical(::mkdtemp(pattern.data())).string();
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The temporary stream is closed at the end of the statement, so the text is written out before
  // the function returns.
  std::ofstream(path, std::ios::binary) << text;
}

QuorvelProcess::QuorvelProcess(const std::vector<std::string>& arguments,
                               const std::map<std::string, std::string>& environment,
                               const std::string& logDir) {
  static int counter = 0;
  // The counter gives a second process in the same test its own log, for example stderr-4711-2
  // after stderr-4711-1.
  stderrPath_ = logDir + "/stderr-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    // Splitting at the first equals sign keeps later ones in the value: "A=b=c" becomes A with
    // "b=c".
    auto eq = text.find('=');
    if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
  }
  env.erase("DISPLAY");
  env.erase("WAYLAND_DISPLAY");
  env.erase("QUORVEL_MODE");
  // Leak reports at exit would change the exit status the tests look at.
  env["ASAN_OPTIONS"] = "detect_leaks=0";
  for (const auto& [name, value] : environment) {
    // An empty value means the variable is removed, not set to an empty string. The caller's
    // entries come last, so they override both the inherited values and the defaults above.
    if (value.empty()) {
      env.erase(name);
    } else {
      env[name] = value;
    }
  }
  std::vector<std::string> envText;
  for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
  std::vector<char*> envp;
  // The pointers refer into envText, so they are taken after it is complete; growing the vector
  // could move the strings.
  for (auto& text : envText) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvText = {QUORVEL_BINARY};
  argvText.insert(argvText.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& text : argvText) argv.push_back(text.data());
  argv.push_back(nullptr);

  int pipeFds[2];
  // Close-on-exec keeps the original pipe ends out of the child, while the dup2 copy on its stdout
  // stays open across the exec.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  if (::posix_spawn(&pid, QUORVEL_BINARY, &actions, nullptr, argv.data(), envp.data()) == 0) {
    pid_ = pid;
  }
  // The parent's write end has to be closed, or the pipe would never report end of file when the
  // child exits and WaitServing would sit out its full timeout.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  stdoutFd_ = pipeFds[0];
}

QuorvelProcess::~QuorvelProcess() {
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGTERM);
    // A child that ignores SIGTERM for 30 seconds is killed, and the blocking waitpid then reaps
    // it so that no zombie remains.
    if (!Wait(std::chrono::seconds(30))) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  if (stdoutFd_ >= 0) ::close(stdoutFd_);
}

bool QuorvelProcess::WaitServing(std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    auto line = stdout_.find("Quorvel: http://127.0.0.1:");
    if (line != std::string::npos) {
      auto end = stdout_.find('\n', line);
      if (end != std::string::npos) {
        std::string url = stdout_.substr(line + 9, end - line - 9);
        auto hash = url.find("/#token=");
        base_ = url.substr(0, hash);
        token_ = url.substr(hash + 8);
        return true;
      }
    }
    pollfd entry{stdoutFd_, POLLIN, 0};
    if (::poll(&entry, 1, 100) > 0) {
      char buffer[4096];
      ssize_t n = ::read(stdoutFd_, buffer, sizeof buffer);
      // End of file means the child has closed its stdout, usually by exiting, so waiting longer
      // is pointless.
      if (n <= 0) return false;
      stdout_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  return false;
}

namespace {

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

BridgeAnswer QuorvelProcess::Call(const std::string& object, const std::string& method,
                                  const std::string& arguments) {
  BridgeAnswer answer;
  CURL* curl = curl_easy_init();
  std::string url = base_ + "/bridge/" + object + "/" + method;
  std::string body;
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, ("Authorization: Bearer " + token_).c_str());
  headers = curl_slist_append(headers, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, arguments.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 90L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  if (curl_easy_perform(curl) == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    // Parsing without exceptions turns a reply that is not JSON into a discarded value instead of
    // throwing.
    answer.body = nlohmann::json::parse(body, nullptr, false);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return answer;
}

nlohmann::json QuorvelProcess::WaitStarted(std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  nlohmann::json last;
  while (std::chrono::steady_clock::now() < until) {
    auto answer = Call("Mailbox", "Accounts");
    last = answer.body;
    // Within its 10 s the gate either opened (an answer with or without a
    // service) or the call timed out with CANCELED: then ask again.
    bool timedOut =
        last.is_object() && last["error"].is_object() && last["error"]["code"] == "CANCELED";
    if (answer.status == 200 && !timedOut) return last;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return last;
}

void QuorvelProcess::Signal(int signal) {
  if (pid_ > 0 && !exited_) ::kill(pid_, signal);
}

std::optional<int> QuorvelProcess::Wait(std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    // WNOHANG returns at once while the child is running, which lets the loop keep to its
    // deadline.
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exited_ = true;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      // Follows the shell's convention: a child ended by SIGTERM, signal 15, gives 143.
      return 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

std::string QuorvelProcess::Stderr() const {
  return ReadFile(stderrPath_);
}

}  // namespace quorvel::testing
