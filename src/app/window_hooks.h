// The desktop window's hooks for an Application: start-up on the window's own
// thread, the close handshake, page resets and bound calls through the
// dispatch table.
#pragma once

#include "app/application.h"
#include "shell/window.h"

namespace quorvel::app {

shell::WindowHooks WindowHooksFor(Application& app);

}  // namespace quorvel::app
