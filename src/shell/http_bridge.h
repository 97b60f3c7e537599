// The loopback HTTP bridge: serves the embedded page, the bound objects of a
// dispatch table (POST /bridge/<Object>/<Method>) and the named events
// (GET /events, server-sent events) on 127.0.0.1, guarded by a per-launch token
// and by Host and Origin checks against DNS rebinding and foreign pages.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/dispatch.h"
#include "core/result.h"
#include "shell/desktop.h"

namespace quorvel::shell {

struct HttpBridgeOptions {
  // The per-launch token (NewBridgeToken); required.
  std::string token;
  // Called when a bound object asks the shell to quit (the program then
  // shuts down as after a window close).
  std::function<void()> quit;
};

// As a Desktop it carries events and asks the page for what a desktop would
// do: dialogs become "shell:dialog" events answered through POST /dialog/<id>,
// saved and opened files are staged for GET /download/<id> (http_dialogs.h).
// There is no browser (OpenURL answers kUnsupported; the page opens links
// itself), SetTheme does nothing and Quit calls the `quit` option.
class HttpBridge final : public Desktop {
 public:
  // Largest request body accepted; more is refused with 413.
  static constexpr std::size_t kMaxBody = 32u << 20;

  HttpBridge(const bridge::DispatchTable& table, HttpBridgeOptions options);
  ~HttpBridge() override;
  HttpBridge(const HttpBridge&) = delete;
  HttpBridge& operator=(const HttpBridge&) = delete;

  enum class IfTaken { Fail, AnyFreePort };
  // Binds 127.0.0.1:port (0 picks a free port; a port that is taken fails or
  // falls back to a free one) and serves on threads of its own until Stop;
  // returns the bound port.
  Result<std::uint16_t> Start(std::uint16_t port = 0, IfTaken ifTaken = IfTaken::Fail);
  // Ends the event streams, stops accepting and waits for the connections
  // still open. Cancel the application's token first so bound calls end soon.
  void Stop();
  std::uint16_t port() const;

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
  void Saved(const std::string& path) override;
  void Release(const std::vector<std::string>& paths) override;
  void UseDataDirectory(const std::string& directory) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel::shell
