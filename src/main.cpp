// Process entry: finishes a pending restart, builds the application, then
// opens the window when a display is present, else (and always with --serve)
// serves the page and the bound objects over the loopback HTTP bridge.
// SIGINT and SIGTERM shut down like a window close that nothing can refuse.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "adapters/storage/sqlite/store.h"
#include "app/application.h"
#include "app/command_line.h"
#include "app/restart.h"
#include "app/storage_paths.h"
#include "shell/http_bridge.h"
#include "shell/http_port.h"
#include "shell/http_token.h"

#ifdef QUORVEL_WINDOW
#include <gtk/gtk.h>

#include "app/window_hooks.h"
#include "shell/window.h"
#endif

#ifdef QUORVEL_IMAGE_TEST_NETWORK
#include "e2e/native/image_network_env.h"
#endif

#ifdef QUORVEL_MICROSOFT_TEST_SEAM
#include "e2e/native/microsoft_seam_env.h"
#endif

namespace {

using quorvel::Context;
using quorvel::app::Application;
using quorvel::app::CommandLine;
using quorvel::app::ServeOptions;

void WriteLine(FILE* stream, const std::string& line) {
  std::fputs((line + "\n").c_str(), stream);
  std::fflush(stream);
}

bool HasDisplay() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

// Receives SIGINT and SIGTERM (blocked in every thread) and reports them.
class SignalWatcher {
 public:
  explicit SignalWatcher(std::function<void()> onSignal)
      : thread_([this, onSignal = std::move(onSignal)] {
          sigset_t set = Signals();
          timespec slice{0, 200 * 1000 * 1000};
          while (!stop_.load()) {
            if (::sigtimedwait(&set, nullptr, &slice) > 0) onSignal();
          }
        }) {}
  ~SignalWatcher() {
    stop_.store(true);
    thread_.join();
  }

  static sigset_t Signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class QuitSignal {
 public:
  void Raise() {
    {
      std::lock_guard lock(mu_);
      raised_ = true;
    }
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return raised_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool raised_ = false;
};

// The mode's own state beside storage.json (nothing when there is no
// application-data directory to keep it in).
std::optional<quorvel::app::StoragePaths> ShellStatePaths(const Application& app) {
  auto paths = quorvel::app::StoragePathsFor(app.mode());
  if (!paths || !quorvel::app::MakePrivateDirectory(paths->managerRoot)) return std::nullopt;
  return *paths;
}

int Serve(Application& app, const ServeOptions& options) {
  auto token = quorvel::shell::NewBridgeToken();
  if (!token) {
    WriteLine(stderr, "Error: " + token.error().Text());
    return 1;
  }
  QuitSignal quit;
  quorvel::shell::HttpBridge bridge(app.table(), {*token, [&quit] { quit.Raise(); }});
  // The page's preferences belong to its origin: without --port, serve on the
  // previous launch's port again while it is free.
  std::string portFile;
  std::optional<std::uint16_t> remembered;
  if (!options.port) {
    if (auto paths = ShellStatePaths(app)) {
      portFile = paths->BridgePortFile();
      remembered = quorvel::shell::RememberedPort(portFile);
    }
  }
  auto port = options.port ? bridge.Start(*options.port)
                           : bridge.Start(remembered.value_or(0),
                                          quorvel::shell::HttpBridge::IfTaken::AnyFreePort);
  if (!port) {
    WriteLine(stderr, "Error: " + port.error().Text());
    return 1;
  }
  // Losing the record only costs the next launch the page's preferences.
  if (!portFile.empty() && remembered != *port) {
    (void)quorvel::shell::RememberPort(portFile, *port);
  }
  if (!options.tokenFile.empty()) {
    if (auto err = quorvel::shell::WriteTokenFile(options.tokenFile,
                                                  quorvel::shell::BridgeURL(*port, *token))) {
      WriteLine(stderr, "Error: " + err.Text());
      return 1;
    }
  }
  WriteLine(stdout, quorvel::shell::BridgeURLLine(*port, *token));
  SignalWatcher signals([&quit] { quit.Raise(); });
  std::thread startup([&] { app.Startup(&bridge); });
  quit.Wait();
  app.Shutdown();
  bridge.Stop();
  startup.join();
  return 0;
}

#ifdef QUORVEL_WINDOW
int RunWindow(Application& app, int argc, char** argv) {
  gtk_init(&argc, &argv);
  quorvel::shell::WindowOptions windowOptions;
  // The page's preferences live in its web storage, kept per mode beside
  // storage.json (the web view exists before start-up finds the data directory).
  if (auto paths = ShellStatePaths(app)) windowOptions.websiteDataDirectory = paths->WebsiteData();
  quorvel::shell::Window shellWindow(windowOptions, quorvel::app::WindowHooksFor(app));
  // A signal quits without asking the page: an open composer cannot refuse it.
  SignalWatcher signals([&shellWindow] { shellWindow.desktop().Quit(); });
  shellWindow.Run();
  app.Shutdown();
  return 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // Counted before any toolkit removes its own options.
  std::vector<std::string> arguments(argv + 1, argv + argc);
  // Blocked before the first thread starts, so that every thread inherits it
  // and only the watcher receives these signals.
  sigset_t signals = SignalWatcher::Signals();
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  if (auto waited = quorvel::app::WaitForRestart(Context::Background(), arguments); !waited) {
    WriteLine(stderr, std::string(quorvel::app::kRestartFailedLine));
    return 1;
  }

  auto commandLine = quorvel::app::ParseCommandLine(arguments);
  switch (commandLine.action) {
    case CommandLine::Action::Help:
      std::fputs(quorvel::app::UsageText().c_str(), stdout);
      return 0;
    case CommandLine::Action::Version:
      WriteLine(stdout, "Quorvel " QUORVEL_VERSION);
      return 0;
    case CommandLine::Action::Refuse:
      WriteLine(stderr, commandLine.problem);
      WriteLine(stderr, "Try 'quorvel --help' for more information.");
      return 2;
    case CommandLine::Action::Run:
      break;
  }
  // A restarted instance serves as the one before it did; options given on
  // the command line come on top.
  ServeOptions serve = quorvel::app::ServeOptionsFromEnvironment().value_or(ServeOptions{});
  if (commandLine.serve.serve) serve.serve = true;
  if (commandLine.serve.port) serve.port = commandLine.serve.port;
  if (!commandLine.serve.tokenFile.empty()) serve.tokenFile = commandLine.serve.tokenFile;

  quorvel::app::ApplicationOptions options;
  options.seed = std::string(quorvel::sqlite::PreviewSeed());
  options.modeVariable = std::getenv("QUORVEL_MODE");
#ifdef QUORVEL_IMAGE_TEST_NETWORK
  // Only the end-to-end test build of the program carries this seam.
  options.imageNetwork = quorvel::testsupport::ImageNetworkFromEnvironment();
#endif
#ifdef QUORVEL_ICLOUD_TEST_SEAM
  // The same test build reaches a loopback iCloud service under the pinned
  // iCloud host names (a libcurl connect-to entry); a release build has no
  // way to change where iCloud requests go.
  if (const char* connectTo = std::getenv("QUORVEL_TEST_ICLOUD_CONNECT_TO")) {
    options.icloudConnectTo = {connectTo};
  }
#endif
#ifdef QUORVEL_MICROSOFT_TEST_SEAM
  // Only the end-to-end test build of Microsoft sign-in carries this seam.
  quorvel::testsupport::ApplyMicrosoftSeam(options);
#endif

#ifdef QUORVEL_WINDOW
  bool window = !serve.serve && HasDisplay();
#else
  bool window = false;
  (void)HasDisplay;
#endif
  if (!window) serve.serve = true;
  options.restartEnvironment = quorvel::app::ServeEnvironment(window ? ServeOptions{} : serve);
  Application app(std::move(options));

#ifdef QUORVEL_WINDOW
  if (window) return RunWindow(app, argc, argv);
#endif
  return Serve(app, serve);
}
