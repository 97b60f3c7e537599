// Internals shared by the window's source files (GTK and WebKit types live
// only here and in window*.cpp, which only the program links).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/sync.h"
#include "shell/latest_events.h"
#include "shell/window.h"
#include "shell/window_dialog_seam.h"

namespace quorvel::shell {

// These three belong together: ServePage accepts only the host "app" that the origin names, and
// kPageURL maps to the resource page/index.html. Change one and the others must follow.
inline constexpr const char* kPageScheme = "quorvel";
inline constexpr const char* kPageOrigin = "quorvel://app";
inline constexpr const char* kPageURL = "quorvel://app/index.html";

class WindowDesktop;

// State of one window, held by shared_ptr so that work queued for the main loop can carry a
// weak_ptr. RunOnMain locks nothing in place for the caller: once the window is gone, the queued
// function is dropped instead of run.
struct Window::Impl : std::enable_shared_from_this<Window::Impl> {
  WindowOptions options;
  WindowHooks hooks;
  std::string secret;

  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* webContext = nullptr;
  WebKitUserContentManager* contentManager = nullptr;

  // The last mouse press over the view, for dragging the frameless window.
  guint pressButton = 0;
  // Root coordinates and the event's time, which is the form GTK's window move-drag call takes.
  gint pressRootX = 0, pressRootY = 0;
  guint32 pressTime = 0;

  // WindowDesktop is only declared at this point, so code that destroys an Impl must see its full
  // definition.
  std::unique_ptr<WindowDesktop> desktop;
  // Declared after `desktop` and so destroyed before it: members go in reverse order, and worker
  // tasks may still be using the desktop.
  std::unique_ptr<TaskGroup> workers;
  std::atomic<bool> closing{false};

  void Build();
  void Destroy();
  void AttemptClose();
  void ApplyTheme(Theme theme);
  void HandleMessage(JSCValue* value, WebKitScriptMessageReply* reply);
  void HandleShellCall(const std::string& method, const std::string& argsJson,
                       WebKitScriptMessageReply* reply, JSCContext* jsContext);
  void EmitOnMain(const std::string& name, const std::string& payloadJson);
};

// Runs `fn` on the GTK main loop; dropped when the window is gone by then.
void RunOnMain(std::weak_ptr<Window::Impl> impl, std::function<void(Window::Impl&)> fn);

// Serves the embedded page on the quorvel: scheme.
void RegisterPageScheme(WebKitWebContext* context);

// Lets worker threads reach the window. It holds the window weakly because Impl owns this object;
// a shared_ptr back would form a cycle and neither would be freed.
class WindowDesktop : public Desktop {
 public:
  explicit WindowDesktop(std::weak_ptr<Window::Impl> impl) : impl_(std::move(impl)) {}
  void Emit(std::string_view name, std::string_view payloadJson) override;
  void EmitLatest(std::string_view name, std::string_view payloadJson) override;
  Error OpenURL(const std::string& url) override;
  void Quit() override;
  void SetTheme(Theme theme) override;
  Result<std::string> PickFolder(const Context& ctx, const std::string& title) override;
  Result<std::string> SaveFile(const Context& ctx, const std::string& title,
                               const std::string& suggestedName) override;
  Result<std::vector<std::string>> OpenFiles(const Context& ctx, const std::string& title) override;
  Error OpenFile(const Context& ctx, const std::string& path,
                 const std::string& contentType) override;
#if defined(QUORVEL_WINDOW_DIALOG_SEAM)
  void AnswerDialogs(DialogAnswerer answerer);
#endif

 private:
  // The common path of the three pickers; `action` selects the kind of dialog, and only OpenFiles
  // asks for `multiple`.
  Result<std::vector<std::string>> RunChooser(const Context& ctx, GtkFileChooserAction action,
                                              const std::string& title,
                                              const std::string& suggestedName, bool multiple);
  std::weak_ptr<Window::Impl> impl_;
  LatestEvents latest_;
#if defined(QUORVEL_WINDOW_DIALOG_SEAM)
  // Returns a copy taken under the lock, so a dialog in progress keeps its answerer even if a test
  // replaces it.
  DialogAnswerer answerer();
  std::mutex answererMutex_;
  DialogAnswerer answerer_;
#endif
};

}  // namespace quorvel::shell
