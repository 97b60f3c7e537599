/*
 * Turns each dialog into an event to the page and a wait for the page's HTTP answer. Ask records a
 * pending entry, emits the event and blocks the calling thread; Upload and Answer, called from
 * other threads, fill in that entry and wake it. Files bound for the page take a second path: they
 * are staged under root_ in a folder named by the dialog's id, marked ready, and given out by
 * TakeDownload. mu_ guards root_ and both maps. UseDirectory must succeed first, since without a
 * staging root the dialogs are refused.
 */
#include "shell/http_dialogs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/uuid.h"
#include "modules/attachments/checks.h"
#include "shell/desktop.h"

namespace quorvel::shell {
namespace {

using namespace std::chrono_literals;

constexpr char kStagingFolder[] = "bridge-staging";

bool MakeFolder(const std::string& path) {
  // A folder that already exists is fine, but lstat does not follow links, so a symbolic link
  // standing in its place is refused even if it leads to a directory.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool WriteNew(const std::string& path, std::string_view bytes) {
  // O_EXCL makes this fail if the name already exists, so nothing is overwritten and the 0600 mode
  // applies to a newly made file.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  bool ok = true;
  while (ok && !bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    // A write may take only part of the data: if 4 of 10 bytes went out, the next round writes the
    // remaining 6.
    if (ok) bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Close comes first in the condition so the descriptor is released even after a failed write; an
  // error from close also counts as failure.
  return ::close(fd) == 0 && ok;
}

std::optional<std::string> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

HttpDialogs::~HttpDialogs() {
  std::lock_guard lock(mu_);
  for (const auto& [id, staged] : staged_) {
    std::error_code ignored;
    std::filesystem::remove_all(root_ + "/" + id, ignored);
  }
}

void HttpDialogs::UseDirectory(const std::string& dataDirectory) {
  std::lock_guard lock(mu_);
  std::string root = dataDirectory + "/" + kStagingFolder;
  // What an earlier run left behind is of no use to anyone.
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  // root_ changes only once the folder exists; while it is empty, Ask and Folder refuse to work.
  if (MakeFolder(root)) root_ = root;
}

// Makes the folder of one id on demand and returns an empty string on failure. Like Remove and
// Expire, it does not lock: the caller holds mu_.
std::string HttpDialogs::Folder(const std::string& id) {
  if (root_.empty()) return {};
  std::string folder = root_ + "/" + id;
  return MakeFolder(folder) ? folder : std::string();
}

void HttpDialogs::Remove(const std::string& id) {
  std::error_code ignored;
  if (!root_.empty()) std::filesystem::remove_all(root_ + "/" + id, ignored);
}

void HttpDialogs::Expire() {
  auto now = std::chrono::steady_clock::now();
  for (auto it = staged_.begin(); it != staged_.end();) {
    if (it->second.expires > now) {
      ++it;
      continue;
    }
    // Remove needs the key, so it runs before erase destroys the entry.
    Remove(it->first);
    it = staged_.erase(it);
  }
}

// Returns the page's answer, which may be a cancel, so callers must check the action. An error
// means there is no staging root, no listening page, a context that ended, or no folder for the
// save.
Result<HttpDialogs::Pending> HttpDialogs::Ask(const Context& ctx, const std::string& kind,
                                              const std::string& title, const std::string& name) {
  const std::string id = NewUUID();
  {
    std::lock_guard lock(mu_);
    if (root_.empty()) return kUnsupported;
    // The entry must exist before the event goes out, since the page may upload or answer before
    // emit_ returns. For the same reason mu_ is not held during the emit.
    pending_[id].kind = kind;
  }
  nlohmann::json payload = {{"id", id},
                            {"kind", kind},
                            {"title", title},
                            {"name", name},
                            {"filters", nlohmann::json::array()}};
  // The replace handler substitutes invalid UTF-8 in the title or name; the default handler would
  // throw.
  if (!emit_(payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))) {
    std::lock_guard lock(mu_);
    pending_.erase(id);
    return kUnsupported;
  }
  std::unique_lock lock(mu_);
  // Only Ask erases pending entries, so this lookup finds the one made above and does not create a
  // new one.
  while (!pending_[id].answered) {
    if (Error err = ctx.Err()) {
      for (const auto& path : pending_[id].uploads) std::filesystem::remove(path);
      pending_.erase(id);
      Remove(id);
      return err;
    }
    // The end of the context does not signal cv_, so the wait is cut into 50 ms slices and ctx is
    // checked between them.
    cv_.wait_for(lock, 50ms);
  }
  Pending answer = std::move(pending_[id]);
  pending_.erase(id);
  if (answer.action == "save") {
    answer.path = Folder(id);
    if (answer.path.empty()) return kUnsupported;
    answer.path += "/" + attachments::SafeName(name);
    // The file does not exist yet: the caller writes it to this path, and the entry stays unready
    // until Saved is called with the same path.
    staged_[id] = {answer.path, attachments::SafeName(name), false,
                   std::chrono::steady_clock::now() + kDownloadLifetime};
  }
  return answer;
}

Result<std::string> HttpDialogs::PickFolder(const Context& ctx, const std::string& title) {
  auto answer = Ask(ctx, "folder", title, "");
  if (!answer) return answer.error();
  if (answer->action != "folder" || answer->path.empty()) return kDialogCanceled;
  return answer->path;
}

Result<std::string> HttpDialogs::SaveFile(const Context& ctx, const std::string& title,
                                          const std::string& suggestedName) {
  auto answer = Ask(ctx, "save", title, suggestedName);
  if (!answer) return answer.error();
  if (answer->action != "save") return kDialogCanceled;
  return answer->path;
}

Result<std::vector<std::string>> HttpDialogs::OpenFiles(const Context& ctx,
                                                        const std::string& title) {
  auto answer = Ask(ctx, "open-files", title, "");
  if (!answer) return answer.error();
  if (answer->action != "files") {
    // The page may have uploaded files before it canceled; nobody will receive their paths, so
    // they are deleted here.
    for (const auto& path : answer->uploads) std::filesystem::remove(path);
    return kDialogCanceled;
  }
  return answer->uploads;
}

// Stages a copy of the file, ready at once, and tells the page to fetch it. It does not wait for
// an answer, so no pending entry is made.
Error HttpDialogs::OpenFile(const std::string& path) {
  auto data = ReadAll(path);
  if (!data) return kUnsupported;
  const std::string name = attachments::SafeName(std::filesystem::path(path).filename().string());
  const std::string id = NewUUID();
  {
    std::lock_guard lock(mu_);
    Expire();
    std::string folder = Folder(id);
    if (folder.empty() || !WriteNew(folder + "/" + name, *data)) {
      Remove(id);
      return kUnsupported;
    }
    staged_[id] = {folder + "/" + name, name, true,
                   std::chrono::steady_clock::now() + kDownloadLifetime};
  }
  nlohmann::json payload = {{"id", id},
                            {"kind", "open"},
                            {"title", ""},
                            {"name", name},
                            {"filters", nlohmann::json::array()}};
  if (!emit_(payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))) {
    std::lock_guard lock(mu_);
    // No page heard the event, so no download would come for this id; the copy and its entry are
    // taken back.
    Remove(id);
    staged_.erase(id);
    return kUnsupported;
  }
  return {};
}

void HttpDialogs::Saved(const std::string& path) {
  std::lock_guard lock(mu_);
  for (auto& [id, staged] : staged_) {
    // The expiry is not extended: a save finished 9 minutes after the page's answer leaves 1
    // minute to fetch it.
    if (staged.path == path) staged.ready = true;
  }
}

void HttpDialogs::Release(const std::vector<std::string>& paths) {
  std::lock_guard lock(mu_);
  for (const auto& path : paths) {
    // Only what this object staged: "<root>/<id>/<n>/<name>".
    if (root_.empty() || path.rfind(root_ + "/", 0) != 0) continue;
    std::string rest = path.substr(root_.size() + 1);
    // The first component is the dialog's id, so "<root>/<id>/0/a.txt" removes the whole folder of
    // that dialog, including its other uploads.
    Remove(rest.substr(0, rest.find('/')));
  }
}

int HttpDialogs::Answer(const std::string& id, std::string_view body) {
  // With exceptions turned off, malformed JSON gives a discarded value, which is not an object and
  // so ends in 400.
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("action") || !parsed["action"].is_string()) {
    return 400;
  }
  const std::string action = parsed["action"].get<std::string>();
  std::lock_guard lock(mu_);
  auto found = pending_.find(id);
  // A dialog takes one answer; a second one gets 404 even if Ask has not yet picked up the first.
  if (found == pending_.end() || found->second.answered) return 404;
  Pending& p = found->second;
  const bool fits = (action == "cancel") || (action == "folder" && p.kind == "folder") ||
                    (action == "save" && p.kind == "save") ||
                    (action == "files" && p.kind == "open-files");
  // A refused answer leaves the entry untouched, so the page can still send a valid one.
  if (!fits) return 400;
  if (action == "folder") {
    if (!parsed.contains("path") || !parsed["path"].is_string()) return 400;
    std::string path = parsed["path"].get<std::string>();
    if (path.empty() || path.front() != '/') return 400;
    p.path = std::move(path);
  }
  p.action = action;
  p.answered = true;
  // Several dialogs may wait on cv_; waking just one could pick the wrong waiter and leave the
  // right one to sleep out its slice.
  cv_.notify_all();
  return 204;
}

int HttpDialogs::Upload(const std::string& id, const std::string& name, std::string_view bytes) {
  if (bytes.size() > kMaxUpload) return 413;
  std::lock_guard lock(mu_);
  auto found = pending_.find(id);
  if (found == pending_.end() || found->second.answered || found->second.kind != "open-files") {
    return 404;
  }
  Pending& p = found->second;
  // The count grows only after a successful write, so the limit is on stored files: with ten
  // stored, the eleventh gets 413.
  if (p.uploads.size() >= kMaxUploads) return 413;
  // Each upload in a folder of its own: two files may carry the same name,
  // and the name is one safe path component whatever the page sent.
  std::string folder = Folder(id);
  if (folder.empty()) return 500;
  folder += "/" + std::to_string(p.uploads.size());
  if (!MakeFolder(folder)) return 500;
  std::string path = folder + "/" + attachments::SafeName(name);
  if (!WriteNew(path, bytes)) return 500;
  p.uploads.push_back(std::move(path));
  return 204;
}

std::optional<HttpDialogs::Download> HttpDialogs::TakeDownload(const std::string& id) {
  std::lock_guard lock(mu_);
  Expire();
  auto found = staged_.find(id);
  // A save that is not yet ready stays staged, so the page can ask again later.
  if (found == staged_.end() || !found->second.ready) return std::nullopt;
  auto data = ReadAll(found->second.path);
  // Name and data are taken out before the folder and the entry go. Both go even when the read
  // failed, so a second request finds nothing.
  Download download{found->second.name, data.value_or("")};
  Remove(id);
  staged_.erase(found);
  if (!data) return std::nullopt;
  return download;
}

}  // namespace quorvel::shell
