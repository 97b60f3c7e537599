/*
 * Checks an authorization URL and opens it through the desktop, falling back to a page event where
 * opening is unsupported.
 */
#include "app/microsoft_browser.h"

#include "bridge/events.h"
#include "core/json.h"

namespace quorvel::app {

bool AuthorizationURL(const microsoft::Config& config, const std::string& url) {
  const std::string prefix = "https://" + config.authorityHost + "/";
  if (url.compare(0, prefix.size(), prefix) != 0) return false;
  // Nothing that a shell or a page could read as more than one URL.
  for (unsigned char c : url) {
    if (c <= ' ' || c >= 0x7f) return false;
  }
  return true;
}

bridge::OpenBrowser BrowserOpener(shell::Desktop* desktop, microsoft::Config config) {
  // The lambda keeps the raw desktop pointer, so the desktop must outlive it.
  return [desktop, config = std::move(config)](const std::string& url) {
    if (desktop == nullptr || !AuthorizationURL(config, url)) return;
    if (Error err = desktop->OpenURL(url); err && err.Is(shell::kUnsupported)) {
      json::ObjectWriter payload;
      payload.Field("url", url);
      desktop->Emit(bridge::kShellOpenURLEvent, payload.Dump());
    }
  };
}

}  // namespace quorvel::app
