// The names of the events the back end sends to the page. Both shells carry
// them through shell::Desktop::Emit (a script call in the window, server-sent
// events over the HTTP bridge); senders only know these names.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::bridge {

// The user closed the window while the composer is open; the window stays.
inline constexpr std::string_view kOutgoingCloseEvent = "outgoing:close";
// The caches were cleaned, by hand or automatically.
inline constexpr std::string_view kStorageCacheClearedEvent = "storage:cache-cleared";

// Over the HTTP bridge, which has no desktop to open a browser: the page
// shows the authorization link {url} for the user to open.
inline constexpr std::string_view kShellOpenURLEvent = "shell:open-url";

// One partial analysis of the assistant operation `operationID`.
inline std::string AssistantStreamEvent(std::string_view operationID) {
  return "assistant:stream:" + std::string(operationID);
}

}  // namespace quorvel::bridge
