// Dialogs of the HTTP bridge, which has no desktop: the page is asked through
// the "shell:dialog" event and answers POST /dialog/<id> (cancel, a typed
// folder, a save, or the files it uploaded with POST /dialog/<id>/file);
// saved and opened files are staged for one GET /download/<id>. Staged files
// live owner-only under the data directory and are removed when done.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/result.h"

namespace quorvel::shell {

class HttpDialogs {
 public:
  static constexpr std::size_t kMaxUpload = 20971520 + 1;  // 20 MiB + 1: the reader finds oversize
  static constexpr std::size_t kMaxUploads = 10;
  static constexpr auto kDownloadLifetime = std::chrono::minutes(10);

  // Sends the event; false when no page is listening.
  using Emit = std::function<bool(std::string_view payloadJson)>;

  explicit HttpDialogs(Emit emit) : emit_(std::move(emit)) {}
  ~HttpDialogs();

  void UseDirectory(const std::string& dataDirectory);

  // What the desktop's dialogs become.
  Result<std::string> PickFolder(const Context& ctx, const std::string& title);
  Result<std::string> SaveFile(const Context& ctx, const std::string& title,
                               const std::string& suggestedName);
  Result<std::vector<std::string>> OpenFiles(const Context& ctx, const std::string& title);
  Error OpenFile(const std::string& path);
  void Saved(const std::string& path);
  void Release(const std::vector<std::string>& paths);

  // The endpoints; each returns the HTTP status.
  int Answer(const std::string& id, std::string_view body);
  int Upload(const std::string& id, const std::string& name, std::string_view bytes);
  struct Download {
    std::string name;
    std::string data;
  };
  // The staged file, handed out once.
  std::optional<Download> TakeDownload(const std::string& id);

 private:
  struct Pending {
    std::string kind;
    bool answered = false;
    std::string action;  // "cancel", "folder", "save", "files"
    std::string path;
    std::vector<std::string> uploads;
  };
  struct Staged {
    std::string path;
    std::string name;
    bool ready = false;
    std::chrono::steady_clock::time_point expires;
  };
  Result<Pending> Ask(const Context& ctx, const std::string& kind, const std::string& title,
                      const std::string& name);
  std::string Folder(const std::string& id);
  void Expire();
  void Remove(const std::string& id);

  Emit emit_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string root_;
  std::map<std::string, Pending> pending_;
  std::map<std::string, Staged> staged_;
};

}  // namespace quorvel::shell
