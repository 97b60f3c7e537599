// Process entry: finishes a pending restart, builds the application, then
// opens the window when a display is present, else (and always with --serve)
// serves the page and the bound objects over the loopback HTTP bridge.
// SIGINT and SIGTERM shut down like a window close that nothing can refuse.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "adapters/storage/sqlite/store.h"
#include "app/application.h"
#include "app/restart.h"
#include "shell/http_bridge.h"
#include "shell/http_token.h"

#ifdef QUORVEL_WINDOW
#include <gtk/gtk.h>

#include "app/window_hooks.h"
#include "shell/window.h"
#endif

namespace {

using quorvel::Context;
using quorvel::app::Application;
using quorvel::app::ServeOptions;

void WriteLine(FILE* stream, const std::string& line) {
  std::fputs((line + "\n").c_str(), stream);
  std::fflush(stream);
}

// --serve [--port N] [--token-file PATH]; other arguments (a toolkit's own,
// or restart arguments among three or more) are left alone.
bool ParseServeOptions(const std::vector<std::string>& arguments, ServeOptions& options) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--serve") {
      options.serve = true;
    } else if (argument == "--port" || argument == "--token-file") {
      if (i + 1 >= arguments.size()) {
        WriteLine(stderr, "Error: " + argument + " needs a value");
        return false;
      }
      const std::string& value = arguments[++i];
      if (argument == "--token-file") {
        options.tokenFile = value;
        continue;
      }
      std::uint16_t port = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
      if (ec != std::errc() || end != value.data() + value.size()) {
        WriteLine(stderr, "Error: --port needs a number from 0 to 65535");
        return false;
      }
      options.port = port;
    }
  }
  return true;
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

int Serve(Application& app, const ServeOptions& options) {
  auto token = quorvel::shell::NewBridgeToken();
  if (!token) {
    WriteLine(stderr, "Error: " + token.error().Text());
    return 1;
  }
  QuitSignal quit;
  quorvel::shell::HttpBridge bridge(app.table(), {*token, [&quit] { quit.Raise(); }});
  auto port = bridge.Start(options.port);
  if (!port) {
    WriteLine(stderr, "Error: " + port.error().Text());
    return 1;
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
  quorvel::shell::Window shellWindow(quorvel::shell::WindowOptions{},
                                     quorvel::app::WindowHooksFor(app));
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

  ServeOptions serve;
  if (auto fromRestart = quorvel::app::ServeOptionsFromEnvironment()) serve = *fromRestart;
  if (!ParseServeOptions(arguments, serve)) return 2;

  quorvel::app::ApplicationOptions options;
  options.seed = std::string(quorvel::sqlite::PreviewSeed());
  options.modeVariable = std::getenv("QUORVEL_MODE");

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
