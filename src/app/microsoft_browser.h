// How the Microsoft bound object opens an authorization URL: checked again
// (https on the configured authority host), then handed to the desktop's
// default browser in the window, or to the page as "shell:open-url" over the
// HTTP bridge, where the user opens the link.
#pragma once

#include "adapters/providers/microsoft/config.h"
#include "bridge/microsoft.h"
#include "shell/desktop.h"

namespace quorvel::app {

// True for "https://<authority host>/…" only.
bool AuthorizationURL(const microsoft::Config& config, const std::string& url);

// `desktop` may be null (no shell): nothing is opened.
bridge::OpenBrowser BrowserOpener(shell::Desktop* desktop, microsoft::Config config);

}  // namespace quorvel::app
