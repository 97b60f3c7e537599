// The desktop window: a frameless GTK 3 window with a WebKitGTK view that shows
// the embedded page from the quorvel: scheme, carries bound calls from the page
// to the dispatch function on worker threads and pushes named events back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "shell/desktop.h"

namespace quorvel::shell {

struct WindowOptions {
  std::string title = "Quorvel";
  int width = 1768;
  int height = 955;
  int minWidth = 960;
  int minHeight = 640;
  std::uint8_t red = 247, green = 247, blue = 247, alpha = 255;
  bool developerTools = false;
  // Where the page's web storage persists across launches (created 0700);
  // empty keeps everything in memory for this window only.
  std::string websiteDataDirectory;
};

struct WindowHooks {
  // Runs once on a thread of its own as soon as the window exists.
  std::function<void(Desktop&)> startup;
  // Main thread, on every close attempt; true keeps the window open.
  std::function<bool(Desktop&)> beforeClose;
  // The page was loaded anew or its web process died (page state is gone).
  std::function<void()> pageReset;
  // (object, method, JSON array of arguments) → envelope JSON, or nullopt for an
  // unknown object or method. Called on worker threads; may block.
  std::function<std::optional<std::string>(const std::string&, const std::string&,
                                           const std::string&)>
      dispatch;
};

class Window {
 public:
  // Needs gtk_init first. Loads the page at once.
  Window(const WindowOptions& options, WindowHooks hooks);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Runs the GTK main loop until the window closes or Quit() is called.
  void Run();
  Desktop& desktop();

  // For tests driving the real window from another thread: runs script in the
  // page (top frame) and returns the JSON of its result; takes a PNG snapshot.
  Result<std::string> Evaluate(const Context& ctx, const std::string& script);
  Error Snapshot(const Context& ctx, const std::string& pngPath);
  // The secret every bound call must carry (the page takes it at load).
  const std::string& LaunchSecret() const;
  // The document address the view shows now.
  std::string CurrentURI();
  // Offers a close attempt as the window manager would (main loop).
  void RequestClose();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace quorvel::shell
