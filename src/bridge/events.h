// Named events sent from the back end to the page. Each shell implements
// EventSink with its own carrier (a script call in the window, server-sent
// events over the HTTP bridge); senders only know the names below.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::bridge {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // `payloadJson` is the event's JSON text, "null" for events without payload.
  // Callable from any thread; never blocks on the page.
  virtual void Emit(std::string_view name, std::string_view payloadJson) = 0;
};

// The user closed the window while the composer is open; the window stays.
inline constexpr std::string_view kOutgoingCloseEvent = "outgoing:close";
// The caches were cleaned, by hand or automatically.
inline constexpr std::string_view kStorageCacheClearedEvent = "storage:cache-cleared";

// One partial analysis of the assistant operation `operationID`.
inline std::string AssistantStreamEvent(std::string_view operationID) {
  return "assistant:stream:" + std::string(operationID);
}

}  // namespace quorvel::bridge
