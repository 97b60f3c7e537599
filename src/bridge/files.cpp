/*
 * Lists, downloads, saves, opens and picks attachments for the page, turning errors into failures
 * through filesFailure. Downloads run as jobs that StartJob creates and that Status and Cancel
 * address by identifier. SaveAs is a dialog followed by such a job with an extra step, while Open
 * works on content taken from the repository. Pick goes through Chosen, which reads the selected
 * files in full before importing them.
 */
#include "bridge/files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "adapters/files/files.h"
#include "bridge/arguments.h"
#include "bridge/envelope.h"
#include "bridge/files_failure.h"
#include "core/crypto.h"
#include "modules/attachments/checks.h"
#include "modules/attachments/errors.h"
#include "modules/attachments/json.h"
#include "modules/mail/json.h"
#include "modules/outgoing/errors.h"
#include "modules/outgoing/validation.h"

namespace quorvel::attachments {

// The argument of Download, SaveAs and Open: {"message": MessageKey, "id": text}.
void ReadJSON(json::ObjectReader& r, Key& out) {
  r.Get("message", out.Message).Get("id", out.ID);
}

}  // namespace quorvel::attachments

namespace quorvel::bridge {
namespace {

using attachments::kAttachmentInvalid;
using attachments::kAttachmentTooLarge;
using attachments::kAttachmentUnavailable;

constexpr char kSaveTitle[] = "保存邮件附件";
constexpr char kPickTitle[] = "添加邮件附件";
constexpr char kOpenFailedCode[] = "ATTACHMENT_OPEN_FAILED";
constexpr char kOpenFailedMessage[] = "无法直接打开此文件类型，请使用另存为后自行打开。";

bool ValidAttachmentKey(const attachments::Key& key) {
  return attachments::ValidKey(key.Message.AccountID, key.Message.ID, key.ID);
}

// Creates `path` and its missing parents, owner-only.
bool MakeDirectories(const std::string& path) {
  // Cuts the path at its slashes: "/a/b" creates "/a", then "/a/b". Starting at 1 skips the root
  // slash.
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    std::string prefix = path.substr(0, at);
    // EEXIST covers parents already there, but also a plain file of that name, so the final stat
    // confirms that the path is a directory.
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The pointer leads into `files` and holds as long as that vector lives unchanged; null means no
// such identifier.
const attachments::File* Find(const std::vector<attachments::File>& files, std::string_view id) {
  auto found = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.ID == id; });
  return found == files.end() ? nullptr : &*found;
}

}  // namespace

// An empty list is written as [] and an absent one as null, so the page can tell "no files" from a
// failed call.
std::string ToJSONText(const FilesResult& result) {
  std::string data = "null";
  if (result.Data) {
    data = "[";
    for (std::size_t i = 0; i < result.Data->size(); ++i) {
      if (i > 0) data += ',';
      data += attachments::FileJSON((*result.Data)[i]);
    }
    data += ']';
  }
  return EnvelopeText(data, result.Error);
}

std::string ToJSONText(const FileStatusResult& result) {
  return EnvelopeText(FileStatusJSON(result.Data), result.Error);
}

std::string OperationJSONText(const std::optional<accounts::Failure>& failure) {
  return "{\"error\":" + Dump(FailureJson(failure)) + "}";
}

// The binding is held by shared_ptr so that jobs can keep their own reference to it instead of
// reaching through this object.
Files::Files(TaskGroup& tasks)
    : services_(
          std::make_shared<Binding<FilesServices>>(tasks.context(), Error(kAttachmentUnavailable))),
      jobs_(tasks) {}

void Files::Ready(std::shared_ptr<FilesServices> services) {
  services_->Ready(std::move(services));
}

FilesResult Files::List(const mail::MessageKey& key) const {
  auto [ctx, cancel] = services_->Deadline(kListLimit);
  FilesResult result;
  auto s = services_->Enter(ctx);
  if (!s) {
    result.Error = filesFailure(s.error());
    cancel();
    return result;
  }
  auto files = (*s)->attachments->List(ctx, key);
  // An identifier that outgoing accepts is looked up as a draft; the lists of other messages are
  // returned unfiltered.
  if (files && outgoing::ValidID(key.ID)) {
    // Files imported but no longer referenced by the draft stay hidden.
    auto draft = (*s)->drafts ? (*s)->drafts->Load(ctx, key)
                              : Result<outgoing::Draft>(kAttachmentUnavailable);
    if (!draft) {
      result.Error = filesFailure(draft.error());
      cancel();
      return result;
    }
    // A draft without a list counts as referring to nothing, so its files are all hidden.
    const auto ids = draft->AttachmentIDs.value_or(std::vector<std::string>{});
    std::erase_if(*files, [&](const attachments::File& f) {
      return std::find(ids.begin(), ids.end(), f.ID) == ids.end();
    });
  }
  if (files) {
    result.Data = std::move(*files);
  } else {
    result.Error = filesFailure(files.error());
  }
  cancel();
  return result;
}

// Starts the download of one attachment as a job, with `after` as an optional last step on the
// content. The lambda captures the binding, the key and the step by value, so it does not depend
// on this call's locals.
FileStatusResult Files::StartJob(const attachments::Key& key, AfterStep after) {
  if (!ValidAttachmentKey(key)) return {{}, filesFailure(kAttachmentInvalid)};
  auto started = jobs_.Start([services = services_, key, after = std::move(after)](
                                 const Context& ctx, const attachments::Progress& progress) {
    auto s = services->Enter(ctx);
    if (!s) return s.error();
    auto content = (*s)->attachments->Download(ctx, key, progress);
    if (!content) return content.error();
    if (!after) return Error{};
    // A job cancelled during the download must not go on to `after`, which for SaveAs would write
    // the user's file.
    if (Error err = ctx.Err()) return err;
    return after(*content);
  });
  if (!started) return {{}, filesFailure(started.error())};
  return {*started, std::nullopt};
}

FileStatusResult Files::Download(const attachments::Key& key) {
  return StartJob(key, nullptr);
}

FileStatusResult Files::Status(const std::string& id) const {
  auto status = jobs_.Status(id);
  if (!status) return {{}, filesFailure(status.error())};
  return {*status, std::nullopt};
}

std::optional<accounts::Failure> Files::Cancel(const std::string& id) {
  return filesFailure(jobs_.Cancel(id));
}

// Looks up the file's name, asks where to save it, then starts a job that downloads and exports
// it. StartJob checks the key too, but testing it here makes a bad one fail before the dialog
// opens.
FileStatusResult Files::SaveAs(const attachments::Key& key) {
  if (!ValidAttachmentKey(key)) return {{}, filesFailure(kAttachmentInvalid)};
  std::string name;
  shell::Desktop* desktop = nullptr;
  {
    // This deadline covers the lookup and ends before the dialog, where the user may take longer.
    // The name and the desktop pointer are copied out of the block for use afterwards.
    auto [ctx, cancel] = services_->Deadline(kSaveLimit);
    auto s = services_->Enter(ctx);
    if (!s) {
      cancel();
      return {{}, filesFailure(s.error())};
    }
    auto files = (*s)->attachments->List(ctx, key.Message);
    cancel();
    if (!files) return {{}, filesFailure(files.error())};
    const attachments::File* file = Find(*files, key.ID);
    if (file == nullptr || file->Name.empty()) return {{}, filesFailure(kAttachmentInvalid)};
    name = file->Name;
    desktop = (*s)->desktop;
  }
  if (desktop == nullptr) return {{}, filesFailure(kAttachmentUnavailable)};
  // The dialog waits for the user as long as the program runs.
  auto path = desktop->SaveFile(services_->app(), kSaveTitle, attachments::SafeName(name));
  if (!path) {
    // Dismissing the dialog is a choice, not a failure: the answer is an empty status without an
    // error. Canceled is reported.
    if (path.error().Is(shell::kDialogCanceled)) return {};
    if (path.error().Is(Canceled)) return {{}, filesFailure(path.error())};
    return {{}, filesFailure(kAttachmentUnavailable)};
  }
  if (path->empty()) return {};
  // Saved follows a successful export, so the shell is not told of a file that could not be
  // written.
  return StartJob(key, [desktop, target = *path](const attachments::Content& content) {
    if (Error err = files::Export(target, content.Data)) return err;
    desktop->Saved(target);
    return Error{};
  });
}

// Writes the stored content to a folder of its own and has the desktop open it. Errors up to the
// creation of the folder go through filesFailure; those of writing or opening share one text that
// points the user to saving instead.
std::optional<accounts::Failure> Files::Open(const attachments::Key& key) const {
  if (!ValidAttachmentKey(key)) return filesFailure(kAttachmentInvalid);
  auto [ctx, cancel] = services_->Deadline(kOpenLimit);
  auto s = services_->Enter(ctx);
  if (!s) {
    cancel();
    return filesFailure(s.error());
  }
  auto content = (*s)->repository->FileData(ctx, key);
  if (!content) {
    cancel();
    return filesFailure(content.error());
  }
  // Hashing the account, message and attachment identifiers gives the attachment its own folder,
  // so two files both called a.pdf do not overwrite each other.
  const std::string folder = (*s)->openedDirectory + "/" +
                             Sha256Hex(key.Message.AccountID + "/" + key.Message.ID + "/" + key.ID);
  // With an empty base the folder would sit at the root, so that case is refused before a
  // directory is made.
  if ((*s)->openedDirectory.empty() || !MakeDirectories(folder)) {
    cancel();
    return filesFailure(kAttachmentUnavailable);
  }
  const std::string path = folder + "/" + attachments::SafeName(content->File.Name);
  shell::Desktop* desktop = (*s)->desktop;
  Error err = files::Export(path, content->Data);
  if (!err) {
    err = files::Open(path, [&](const std::string& file, const std::string& type) {
      return desktop ? desktop->OpenFile(ctx, file, type) : Error(shell::kUnsupported);
    });
  }
  cancel();
  if (err) return accounts::Failure{kOpenFailedCode, kOpenFailedMessage};
  return std::nullopt;
}

// Lets the user add files to a draft and returns the records of those imported. A missing draft or
// desktop, or a state other than "draft" or "failed", is refused before the dialog opens.
Result<std::vector<attachments::File>> Files::Chosen(const Context& ctx, const FilesServices& s,
                                                     const mail::MessageKey& key) const {
  if (!s.drafts) return kAttachmentUnavailable;
  auto draft = s.drafts->Load(ctx, key);
  if (!draft) return draft.error();
  if (draft->State != "draft" && draft->State != "failed") return outgoing::kDraftConflict;
  if (s.desktop == nullptr) return kAttachmentUnavailable;
  // The dialog itself has no limit; everything around it has the call's.
  auto paths = s.desktop->OpenFiles(services_->app(), kPickTitle);
  // Stays empty when the user dismisses the dialog; the code runs on with nothing to add, and the
  // result is an empty list, not a failure of its own.
  std::vector<std::string> chosen;
  if (paths) {
    chosen = std::move(*paths);
  } else if (paths.error().Is(Canceled)) {
    return paths.error();
  } else if (!paths.error().Is(shell::kDialogCanceled)) {
    return kAttachmentUnavailable;
  }
  // Files the shell staged for this call go when it ends.
  struct Release {
    shell::Desktop* desktop;
    const std::vector<std::string>& paths;
    // Runs on each way out below, errors included. `release` is declared after `chosen` and so
    // destroyed before it, which keeps the reference valid.
    ~Release() {
      if (!paths.empty()) desktop->Release(paths);
    }
  } release{s.desktop, chosen};
  if (Error err = ctx.Err()) return err;
  const auto current = draft->AttachmentIDs.value_or(std::vector<std::string>{});
  if (chosen.size() + current.size() > kMaxDraftFiles) return kAttachmentTooLarge;
  // The size limit covers the whole draft, so the files already attached are counted first. A sum
  // equal to kMaxContentBytes passes.
  std::size_t total = 0;
  for (const auto& id : current) {
    auto content = s.repository->FileData(ctx, {key, id});
    if (!content) return content.error();
    total += content->Data.size();
  }
  // Every file is read before anything is stored.
  std::vector<attachments::Content> read;
  for (const auto& path : chosen) {
    auto content = files::ReadChosen(path);
    if (!content) return content.error();
    total += content->Data.size();
    if (total > attachments::kMaxContentBytes) return kAttachmentTooLarge;
    read.push_back(std::move(*content));
  }
  std::vector<attachments::File> imported;
  // Count and size are settled by now, so a selection over either limit leaves nothing imported.
  for (const auto& content : read) {
    if (Error err = s.attachments->Import(ctx, key, content)) return err;
    imported.push_back(content.File);
  }
  return imported;
}

FilesResult Files::Pick(const mail::MessageKey& key) const {
  auto [ctx, cancel] = services_->Deadline(kPickLimit);
  FilesResult result;
  auto s = services_->Enter(ctx);
  if (!s) {
    result.Error = filesFailure(s.error());
  } else if (auto files = Chosen(ctx, **s, key)) {
    result.Data = std::move(*files);
  } else {
    result.Error = filesFailure(files.error());
  }
  cancel();
  return result;
}

void Files::Register(DispatchTable& table) {
  auto listFailed = [](const Error& err) { return ToJSONText(FilesResult{{}, filesFailure(err)}); };
  auto statusFailed = [](const Error& err) {
    return ToJSONText(FileStatusResult{{}, filesFailure(err)});
  };
  auto operationFailed = [](const Error& err) { return OperationJSONText(filesFailure(err)); };
  auto bad = [] { return filesFailure(kAttachmentInvalid); };
  // The three wrappers decode the first argument and answer a bad one in their method's own result
  // form. They copy `call` and `bad` into the handler, which outlives this function; `this` is
  // captured as a pointer, so the object must stay alive while the table is used.
  auto withMessage = [bad](auto call) {
    return [call, bad](const Json& args) {
      mail::MessageKey key;
      if (DecodeArgument(args, 0, key)) return ToJSONText(FilesResult{{}, bad()});
      return ToJSONText(call(key));
    };
  };
  auto withKey = [bad](auto call) {
    return [call, bad](const Json& args) {
      attachments::Key key;
      if (DecodeArgument(args, 0, key)) return ToJSONText(FileStatusResult{{}, bad()});
      return ToJSONText(call(key));
    };
  };
  auto withJob = [bad](auto call) {
    return [call, bad](const Json& args) {
      std::string id;
      if (DecodeArgument(args, 0, id)) return ToJSONText(FileStatusResult{{}, bad()});
      return ToJSONText(call(id));
    };
  };
  table.Register("Files", "List",
                 withMessage([this](const mail::MessageKey& k) { return List(k); }), listFailed);
  table.Register("Files", "Download",
                 withKey([this](const attachments::Key& k) { return Download(k); }), statusFailed);
  table.Register("Files", "Status", withJob([this](const std::string& id) { return Status(id); }),
                 statusFailed);
  // Cancel and Open answer with an error and no data, so they are wired by hand instead of through
  // a wrapper.
  table.Register(
      "Files", "Cancel",
      [this, bad](const Json& args) {
        std::string id;
        if (DecodeArgument(args, 0, id)) return OperationJSONText(bad());
        return OperationJSONText(Cancel(id));
      },
      operationFailed);
  table.Register("Files", "SaveAs",
                 withKey([this](const attachments::Key& k) { return SaveAs(k); }), statusFailed);
  table.Register(
      "Files", "Open",
      [this, bad](const Json& args) {
        attachments::Key key;
        if (DecodeArgument(args, 0, key)) return OperationJSONText(bad());
        return OperationJSONText(Open(key));
      },
      operationFailed);
  table.Register("Files", "Pick",
                 withMessage([this](const mail::MessageKey& k) { return Pick(k); }), listFailed);
}

}  // namespace quorvel::bridge
