/*
 * Builds the GTK window and its WebKit view, keeps the view on the app's own pages and runs the
 * main loop. The Window constructor fills Impl, calls Build and only then starts the startup hook;
 * Run blocks until a close or quit, and the destructor takes everything down through Destroy.
 * Calls that may come from other threads go through RunOnMain, which hands them Impl if it still
 * exists. The window manager's close and RequestClose meet in AttemptClose, where the beforeClose
 * hook can refuse.
 */
#include "shell/window.h"

#include <cairo.h>
#include <glib/gstdio.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <string_view>

#include "shell/window_impl.h"

namespace quorvel::shell {

namespace {

inline constexpr Code kScriptFailed{"SCRIPT_FAILED"};

// Returns 64 hex digits for 32 random bytes, high half first: 0xA7 gives 10 and 7, so "a7". Hex
// needs no escaping, and Build relies on that when it puts the secret between quotes in a script.
// Without randomness the process aborts rather than run with a predictable secret.
std::string NewSecret() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

bool AllowedDocument(std::string_view uri) {
  // The app's own pages, and the reading frame's srcdoc document.
  return uri.starts_with("quorvel://app/") || uri == "about:srcdoc" || uri == "about:blank";
}

// TRUE means the decision was made here, FALSE leaves it to WebKit's default handling. New windows
// are refused outright, navigations only when their address is missing or fails AllowedDocument;
// other decisions pass through.
gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    if (uri == nullptr || !AllowedDocument(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// Whether the kernel offers a GPU render node. Without one, Mesa rasterises GL
// in software (llvmpipe), where compiling the compositor's and Skia's shaders
// costs more at start-up than painting this page on the CPU.
bool HasRenderNode() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (dir == nullptr) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dir)) {
    if (g_str_has_prefix(name, "renderD")) found = true;
  }
  g_dir_close(dir);
  return found;
}

GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

// Leaves only the editing entries in the menu unless developer tools are on. TRUE keeps an emptied
// menu from being shown; FALSE lets WebKit show what remains.
gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                       gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  if (impl->options.developerTools) return FALSE;
  // Walk a copy, since webkit_context_menu_remove changes the menu's own list during the loop.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* it = items; it != nullptr; it = it->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(it->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        break;
      default:
        webkit_context_menu_remove(menu, item);
    }
  }
  g_list_free(items);
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

// Remembers the last press because gtk_window_begin_move_drag needs its button, screen position
// and time, and the page's StartDrag call arrives later as a message without them. FALSE lets the
// view handle the press as usual.
gboolean OnButtonPress(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  impl->pressButton = event->button;
  impl->pressRootX = static_cast<gint>(event->x_root);
  impl->pressRootY = static_cast<gint>(event->y_root);
  impl->pressTime = event->time;
  return FALSE;
}

// TRUE stops GTK from destroying the window on its own; the widgets live on until Destroy.
gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<Window::Impl*>(data)->AttemptClose();
  return TRUE;
}

void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  if (event == WEBKIT_LOAD_COMMITTED && impl->hooks.pageReset) impl->hooks.pageReset();
}

void OnWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  // The hook runs here at once and again when the reload below commits, so one crash calls it
  // twice.
  if (impl->hooks.pageReset) impl->hooks.pageReset();
  webkit_web_view_load_uri(view, kPageURL);
}

gboolean OnScriptMessage(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer data) {
  static_cast<Window::Impl*>(data)->HandleMessage(value, reply);
  return TRUE;
}

// Dropping a file or link on the view must not navigate away from the app.
gboolean OnDragDrop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  // Reports the drop as failed and asks the source to delete nothing; TRUE keeps the view's own
  // drop handling from running.
  gtk_drag_finish(context, FALSE, FALSE, time);
  return TRUE;
}

// The page's web storage (its preferences) persists in `directory`; nothing
// else is kept: no disk cache (the page comes from the binary and mail content
// never reaches the network from the view), no stored HTTP credentials, and
// cookies stay in memory, as WebKit keeps them unless told otherwise. Without
// a directory, or when it cannot be made private, everything stays in memory.
WebKitWebContext* NewWebContext(const std::string& directory) {
  // g_mkdir_with_parents applies 0700 only to folders it creates, so an existing one, say with
  // 0755, is narrowed by g_chmod.
  if (directory.empty() || g_mkdir_with_parents(directory.c_str(), 0700) != 0 ||
      g_chmod(directory.c_str(), 0700) != 0) {
    return webkit_web_context_new_ephemeral();
  }
  std::string data = directory + "/data";
  std::string cache = directory + "/cache";
  WebKitWebsiteDataManager* manager = WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.c_str(),
                   "base-cache-directory", cache.c_str(), nullptr));
  webkit_website_data_manager_set_persistent_credential_storage_enabled(manager, FALSE);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

struct MainCall {
  std::weak_ptr<Window::Impl> impl;
  std::function<void(Window::Impl&)> fn;
};

}  // namespace

// Runs fn with Impl on the main loop, or not at all if Impl is gone by then. When the calling
// thread already owns the default main context, as in a GTK callback, fn runs before this returns;
// otherwise it is queued, so whatever it captures by reference must outlive the wait. The destroy
// notify frees the call in both cases.
void RunOnMain(std::weak_ptr<Window::Impl> impl, std::function<void(Window::Impl&)> fn) {
  auto* call = new MainCall{std::move(impl), std::move(fn)};
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<MainCall*>(data);
        if (auto impl = c->impl.lock()) c->fn(*impl);
        return G_SOURCE_REMOVE;
      },
      call, [](gpointer data) { delete static_cast<MainCall*>(data); });
}

// Order matters: the secret exists before the script that holds it, and the scheme and message
// handler are in place before the view loads the page. Impl must already be owned by a shared_ptr,
// or weak_from_this would give WindowDesktop an empty pointer and its calls would be dropped.
void Window::Impl::Build() {
  secret = NewSecret();
  workers = std::make_unique<TaskGroup>(Context::Background());
  desktop = std::make_unique<WindowDesktop>(weak_from_this());

  webContext = NewWebContext(options.websiteDataDirectory);
  RegisterPageScheme(webContext);
  contentManager = webkit_user_content_manager_new();

  // Message handlers are visible to every frame, mail frames included: only the
  // top frame learns the secret that calls must carry.
  // Configurable, so that the page can delete it once its bridge client holds it.
  std::string secretScript = "Object.defineProperty(window, '__quorvelSecret', {value: '" + secret +
                             "', writable: false, configurable: true});";
  WebKitUserScript* script =
      webkit_user_script_new(secretScript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(contentManager, script);
  webkit_user_script_unref(script);
  // Connected before the handler is registered, so no message can arrive without someone to answer
  // it.
  g_signal_connect(contentManager, "script-message-with-reply-received::quorvel",
                   G_CALLBACK(OnScriptMessage), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(contentManager, "quorvel",
                                                                         nullptr);

  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webContext,
                                      "user-content-manager", contentManager, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, options.developerTools);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, options.developerTools);
  if (!HasRenderNode()) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  g_signal_connect(view, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
  g_signal_connect(view, "create", G_CALLBACK(OnCreate), this);
  g_signal_connect(view, "context-menu", G_CALLBACK(OnContextMenu), this);
  g_signal_connect(view, "button-press-event", G_CALLBACK(OnButtonPress), this);
  g_signal_connect(view, "drag-drop", G_CALLBACK(OnDragDrop), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), this);

  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  GdkGeometry hints{};
  hints.min_width = options.minWidth;
  hints.min_height = options.minHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  int width = options.width, height = options.height;
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (monitor == nullptr && display != nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor != nullptr) {
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    // The work area caps the wanted size, then the minimum wins: 1768 x 955 on a 1366 x 728 area
    // gives 1366 x 728, while on an 800-wide area the width is 960. With no monitor the sizes from
    // options stay as they are.
    width = std::max(std::min(width, area.width), options.minWidth);
    height = std::max(std::min(height, area.height), options.minHeight);
  }
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  g_signal_connect(window, "delete-event", G_CALLBACK(OnDelete), this);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  ApplyTheme(Theme::kLight);
  webkit_web_view_load_uri(view, kPageURL);
  gtk_widget_show_all(window);
}

// Only the light colour comes from options; the dark one is fixed. Channels are scaled from 0-255
// to the 0-1 range of GdkRGBA, so 247 becomes about 0.97. The view must exist.
void Window::Impl::ApplyTheme(Theme theme) {
  GdkRGBA colour;
  if (theme == Theme::kDark) {
    colour = {25 / 255.0, 27 / 255.0, 29 / 255.0, 1.0};
  } else {
    colour = {options.red / 255.0, options.green / 255.0, options.blue / 255.0,
              options.alpha / 255.0};
  }
  webkit_web_view_set_background_color(view, &colour);
  if (GtkSettings* gtkSettings = gtk_settings_get_default()) {
    g_object_set(gtkSettings, "gtk-application-prefer-dark-theme", theme == Theme::kDark, nullptr);
  }
}

// A true answer from beforeClose keeps the window open, and a later attempt asks again. Otherwise
// gtk_main_quit makes Run return; nothing is destroyed here.
void Window::Impl::AttemptClose() {
  if (hooks.beforeClose && hooks.beforeClose(*desktop)) return;
  closing = true;
  gtk_main_quit();
}

void Window::Impl::Destroy() {
  // Bound calls still running answer into a window that is gone; their
  // replies are dropped by RunOnMain.
  workers.reset();
  // Destroying the window takes the view inside it along, so both pointers are cleared: CurrentURI
  // and EmitOnMain test view for null.
  if (window != nullptr) gtk_widget_destroy(window);
  window = nullptr;
  view = nullptr;
  if (contentManager) g_object_unref(contentManager);
  if (webContext) g_object_unref(webContext);
  contentManager = nullptr;
  webContext = nullptr;
}

// Options and hooks must be in place before Build, which reads the options and connects handlers
// that use the hooks. The startup hook goes to a worker last, since it needs the workers and the
// desktop that Build makes.
Window::Window(const WindowOptions& options, WindowHooks hooks) : impl_(std::make_shared<Impl>()) {
  impl_->options = options;
  impl_->hooks = std::move(hooks);
  impl_->Build();
  if (impl_->hooks.startup) {
    impl_->workers->Go(
        [impl = impl_.get()](const Context&) { impl->hooks.startup(*impl->desktop); });
  }
}

Window::~Window() {
  impl_->Destroy();
}

void Window::Run() {
  gtk_main();
}

Desktop& Window::desktop() {
  return *impl_->desktop;
}

const std::string& Window::LaunchSecret() const {
  return impl_->secret;
}

void Window::RequestClose() {
  RunOnMain(impl_, [](Impl& impl) { impl.AttemptClose(); });
}

// Blocks until the main loop has answered, which is why the lambda can capture the local promise
// by reference. The result is empty when there is no view or no address.
std::string Window::CurrentURI() {
  std::promise<std::string> done;
  auto result = done.get_future();
  RunOnMain(impl_, [&done](Impl& impl) {
    const char* uri = impl.view ? webkit_web_view_get_uri(impl.view) : nullptr;
    done.set_value(uri ? uri : "");
  });
  return result.get();
}

// Blocks the calling thread while the main loop runs the script, so it must not be called on the
// main thread, where the callback could not come. A result without a JSON form, such as undefined,
// comes back as "null"; a script that throws gives kScriptFailed.
Result<std::string> Window::Evaluate(const Context& ctx, const std::string& script) {
  auto done = std::make_shared<std::promise<Result<std::string>>>();
  auto result = done->get_future();
  RunOnMain(impl_, [done, script](Impl& impl) {
    webkit_web_view_evaluate_javascript(
        impl.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          // The promise travels through the C callback as a heap-allocated shared_ptr, deleted
          // there. Sharing it keeps it alive when Evaluate has already returned because ctx ended.
          auto* promise = static_cast<std::shared_ptr<std::promise<Result<std::string>>>*>(data);
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
          if (value == nullptr) {
            (*promise)->set_value(Error::Wrap(error ? error->message : "script", kScriptFailed));
            if (error) g_error_free(error);
          } else {
            char* json = jsc_value_to_json(value, 0);
            (*promise)->set_value(std::string(json ? json : "null"));
            g_free(json);
            g_object_unref(value);
          }
          delete promise;
        },
        new std::shared_ptr<std::promise<Result<std::string>>>(done));
  });
  // Wakes every 20 ms to look at ctx; giving up here does not stop the script.
  while (result.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    if (auto err = ctx.Err()) return err;
  }
  return result.get();
}

// Works like Evaluate, with the path copied into Request because the callback runs after the
// lambda has ended. Only the visible part of the page is captured. If ctx ends first, the file may
// still be written later.
Error Window::Snapshot(const Context& ctx, const std::string& pngPath) {
  auto done = std::make_shared<std::promise<Error>>();
  auto result = done->get_future();
  struct Request {
    std::shared_ptr<std::promise<Error>> done;
    std::string path;
  };
  RunOnMain(impl_, [done, pngPath](Impl& impl) {
    webkit_web_view_get_snapshot(
        impl.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto* request = static_cast<Request*>(data);
          GError* error = nullptr;
          cairo_surface_t* surface =
              webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, &error);
          if (surface == nullptr) {
            request->done->set_value(
                Error::Wrap(error ? error->message : "snapshot", kScriptFailed));
            if (error) g_error_free(error);
          } else {
            cairo_status_t status = cairo_surface_write_to_png(surface, request->path.c_str());
            cairo_surface_destroy(surface);
            request->done->set_value(
                status == CAIRO_STATUS_SUCCESS ? Error{} : Error::Wrap("write png", kScriptFailed));
          }
          delete request;
        },
        new Request{done, pngPath});
  });
  while (result.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    if (auto err = ctx.Err()) return err;
  }
  return result.get();
}

}  // namespace quorvel::shell
