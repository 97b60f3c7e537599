/*
 * Connects window events and bound calls to an Application, which the hooks hold by reference and
 * which must therefore outlive them.
 */
#include "app/window_hooks.h"

namespace quorvel::app {

shell::WindowHooks WindowHooksFor(Application& app) {
  shell::WindowHooks hooks;
  hooks.startup = [&app](shell::Desktop& desktop) { app.Startup(&desktop); };
  hooks.beforeClose = [&app](shell::Desktop& desktop) { return app.BeforeClose(desktop); };
  hooks.pageReset = [&app] { app.PageReset(); };
  hooks.dispatch = [&app](const std::string& object, const std::string& method,
                          const std::string& arguments) -> std::optional<std::string> {
    auto result = app.table().Call(object, method, arguments);
    // No value means that the method is unknown; another call that did not run yields the JSON
    // text null instead.
    if (result.status == bridge::CallStatus::UnknownMethod) return std::nullopt;
    if (result.status != bridge::CallStatus::Ran) return std::string("null");
    return result.body;
  };
  return hooks;
}

}  // namespace quorvel::app
