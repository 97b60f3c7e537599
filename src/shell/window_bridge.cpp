// The page's calls through the reply-capable message handler "quorvel", the
// `Shell` object of the title bar, and named events pushed into the page.
#include <openssl/crypto.h>

#include <nlohmann/json.hpp>

#include "shell/window_impl.h"

namespace quorvel::shell {

namespace {

using nlohmann::json;

// Bound calls carry at most this much JSON (the HTTP transport's body limit).
constexpr std::size_t kMaxCallBytes = 32u << 20;

// The lengths must match first, as CRYPTO_memcmp reads expected.size() bytes from both. It takes
// the same time wherever the strings differ, so timing does not tell how much of a guess was
// right.
bool SameSecret(const std::string& given, const std::string& expected) {
  return given.size() == expected.size() &&
         CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

void ReplyJSON(WebKitScriptMessageReply* reply, JSCContext* jsContext, const std::string& text) {
  JSCValue* value = jsc_value_new_from_json(jsContext, text.c_str());
  // Answering with an error keeps the page's promise from waiting forever when text cannot be
  // turned into a value.
  if (value == nullptr) {
    webkit_script_message_reply_return_error_message(reply, "invalid reply");
  } else {
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
}

// Holds the reply and the script context until the answer is back on the main loop.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* jsContext;
  // Takes its own references, since the signal handler can return before a worker is done. Copying
  // is deleted because each copy would release them again.
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), jsContext(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(jsContext);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
};

const char* kOkEnvelope = R"({"data":null,"error":null})";

}  // namespace

// Checks a call in the order size, shape, secret, arguments, and answers the first failure at
// once. Shell calls then run right here, because they touch GTK; the others go to a worker, since
// dispatch may block, and RunOnMain brings the envelope back.
void Window::Impl::HandleMessage(JSCValue* value, WebKitScriptMessageReply* reply) {
  JSCContext* jsContext = jsc_value_get_context(value);
  char* raw = jsc_value_to_json(value, 0);
  std::string text = raw ? raw : "";
  g_free(raw);
  if (text.size() > kMaxCallBytes) {
    webkit_script_message_reply_return_error_message(reply, "call too large");
    return;
  }
  json message = json::parse(text, nullptr, false);
  // Text that fails to parse gives a discarded value, not an exception, and that is no object. The
  // object test comes first because indexing by key throws on an array; on an object a missing key
  // reads as null and so fails is_string.
  if (!message.is_object() || !message["object"].is_string() || !message["method"].is_string() ||
      !message["secret"].is_string()) {
    webkit_script_message_reply_return_error_message(reply, "malformed call");
    return;
  }
  if (!SameSecret(message["secret"].get<std::string>(), secret)) {
    webkit_script_message_reply_return_error_message(reply, "refused");
    return;
  }
  std::string object = message["object"].get<std::string>();
  std::string method = message["method"].get<std::string>();
  json args = message.contains("args") ? message["args"] : json::array();
  if (args.is_null()) args = json::array();
  if (!args.is_array()) {
    webkit_script_message_reply_return_error_message(reply, "arguments must be an array");
    return;
  }
  // Invalid UTF-8 is replaced, as dump would otherwise throw.
  std::string argsJson = args.dump(-1, ' ', false, json::error_handler_t::replace);

  if (object == "Shell") return HandleShellCall(method, argsJson, reply, jsContext);

  auto pending = std::make_shared<PendingReply>(reply, jsContext);
  auto self = weak_from_this();
  bool started = workers->Go([self, pending, object, method, argsJson](const Context&) {
    std::optional<std::string> envelope;
    // The lock keeps Impl alive while dispatch runs.
    if (auto impl = self.lock(); impl && impl->hooks.dispatch) {
      envelope = impl->hooks.dispatch(object, method, argsJson);
    }
    RunOnMain(self, [pending, envelope, object, method](Impl&) {
      // Without an envelope the page's call fails; an error reported inside an envelope arrives as
      // a normal value.
      if (!envelope) {
        std::string why = "unknown method " + object + "." + method;
        webkit_script_message_reply_return_error_message(pending->reply, why.c_str());
        return;
      }
      ReplyJSON(pending->reply, pending->jsContext, *envelope);
    });
  });
  // A task that was not started will not answer, so this does.
  if (!started) webkit_script_message_reply_return_error_message(reply, "shutting down");
}

// Branches that fall through end in the shared success envelope; those that reply themselves must
// return, or the call would be answered twice.
void Window::Impl::HandleShellCall(const std::string& method, const std::string& argsJson,
                                   WebKitScriptMessageReply* reply, JSCContext* jsContext) {
  json args = json::parse(argsJson, nullptr, false);
  auto firstString = [&]() -> std::string {
    if (args.is_array() && !args.empty() && args[0].is_string()) return args[0].get<std::string>();
    return {};
  };
  if (method == "Minimise") {
    gtk_window_iconify(GTK_WINDOW(window));
  } else if (method == "ToggleMaximise") {
    if (gtk_window_is_maximized(GTK_WINDOW(window))) {
      gtk_window_unmaximize(GTK_WINDOW(window));
    } else {
      gtk_window_maximize(GTK_WINDOW(window));
    }
  } else if (method == "Close") {
    // Reply first, since AttemptClose may end the main loop.
    ReplyJSON(reply, jsContext, kOkEnvelope);
    AttemptClose();
    return;
  } else if (method == "StartDrag") {
    if (pressButton != 0) {
      gtk_window_begin_move_drag(GTK_WINDOW(window), static_cast<gint>(pressButton), pressRootX,
                                 pressRootY, pressTime);
    }
  } else if (method == "SetTheme") {
    // Anything but exactly "dark", a missing argument included, selects light.
    ApplyTheme(firstString() == "dark" ? Theme::kDark : Theme::kLight);
  } else if (method == "OpenURL") {
    if (auto err = desktop->OpenURL(firstString())) {
      json failure = {{"data", nullptr},
                      {"error", {{"code", "INVALID_ARGUMENT"}, {"message", "无法打开此链接。"}}}};
      ReplyJSON(reply, jsContext, failure.dump());
      return;
    }
  } else {
    std::string why = "unknown method Shell." + method;
    webkit_script_message_reply_return_error_message(reply, why.c_str());
    return;
  }
  ReplyJSON(reply, jsContext, kOkEnvelope);
}

// payloadJson goes into the script as it stands, so it must have passed through PageJSON; the name
// is quoted and escaped by dump. An event is dropped when the view is gone or the page has not set
// up __quorvel yet.
void Window::Impl::EmitOnMain(const std::string& name, const std::string& payloadJson) {
  if (view == nullptr) return;
  json nameText = name;
  std::string script =
      "window.__quorvel && window.__quorvel.emit(" + nameText.dump() + ", " + payloadJson + ");";
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

namespace {

// Re-serialised so that only JSON, never script, reaches the page.
std::string PageJSON(std::string_view payloadJson) {
  // Parsing and dumping again turns {"a": 1} into {"a":1}, while 1; f() fails to parse and becomes
  // null.
  json payload = json::parse(payloadJson, nullptr, false);
  if (payload.is_discarded()) payload = nullptr;
  return payload.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

// Copies the name and serialises the payload on the caller's thread, since both views may be gone
// when the queued call runs.
void WindowDesktop::Emit(std::string_view name, std::string_view payloadJson) {
  RunOnMain(impl_, [n = std::string(name), text = PageJSON(payloadJson)](Window::Impl& impl) {
    impl.EmitOnMain(n, text);
  });
}

// One main-loop call per name at a time: a payload offered while that call
// waits replaces the one it will deliver.
void WindowDesktop::EmitLatest(std::string_view name, std::string_view payloadJson) {
  // If 1, 2 and 3 are offered under one name before the loop gets to it, only the first schedules
  // a call, and that call delivers 3.
  if (!latest_.Offer(name, PageJSON(payloadJson))) return;
  RunOnMain(impl_, [this, n = std::string(name)](Window::Impl& impl) {
    if (auto text = latest_.Take(n)) impl.EmitOnMain(n, *text);
  });
}

// The result tells only whether the address was acceptable. The launch is left to the main loop,
// and its failure is not reported.
Error WindowDesktop::OpenURL(const std::string& url) {
  if (!OpenableURL(url)) return kURLRefused;
  RunOnMain(impl_, [url](Window::Impl&) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error) && error) {
      g_error_free(error);
    }
  });
  return {};
}

// The default application of the type, given the file itself: no shell and
// no command line are involved.
Error WindowDesktop::OpenFile(const Context&, const std::string& path,
                              const std::string& contentType) {
  GAppInfo* app = g_app_info_get_default_for_type(contentType.c_str(), FALSE);
  if (app == nullptr) return kUnsupported;
  GFile* file = g_file_new_for_path(path.c_str());
  GList* files = g_list_append(nullptr, file);
  GError* error = nullptr;
  gboolean launched = g_app_info_launch(app, files, nullptr, &error);
  if (error) g_error_free(error);
  // Frees the list node but not the file it points to, so file is released separately.
  g_list_free(files);
  g_object_unref(file);
  g_object_unref(app);
  return launched ? Error{} : Error(kUnsupported);
}

// Ends the loop without asking beforeClose, so this close cannot be refused.
void WindowDesktop::Quit() {
  RunOnMain(impl_, [](Window::Impl& impl) {
    impl.closing = true;
    gtk_main_quit();
  });
}

void WindowDesktop::SetTheme(Theme theme) {
  RunOnMain(impl_, [theme](Window::Impl& impl) { impl.ApplyTheme(theme); });
}

}  // namespace quorvel::shell
