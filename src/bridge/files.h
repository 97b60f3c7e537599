// The Files bound object: a message's attachments (a draft's filtered by its
// attachment list), downloads into the cache as jobs with progress, their
// status and cancelling, saving to a place the user chooses, opening a cached
// file with its default application, and picking local files for a draft.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/dispatch.h"
#include "bridge/files_jobs.h"
#include "bridge/ready.h"
#include "modules/attachments/interfaces.h"
#include "modules/attachments/service.h"
#include "modules/outgoing/service.h"
#include "shell/desktop.h"

namespace quorvel::bridge {

// What start-up hands the object.
struct FilesServices {
  std::shared_ptr<attachments::Service> attachments;
  std::shared_ptr<attachments::Repository> repository;
  std::shared_ptr<outgoing::Service> drafts;
  // The data directory's "opened-attachments".
  std::string openedDirectory;
  shell::Desktop* desktop = nullptr;
};

struct FilesResult {
  std::optional<std::vector<attachments::File>> Data;
  std::optional<accounts::Failure> Error;
};
struct FileStatusResult {
  FileStatus Data;
  std::optional<accounts::Failure> Error;
};

class Files {
 public:
  static constexpr auto kListLimit = std::chrono::seconds(30);
  static constexpr auto kSaveLimit = std::chrono::seconds(30);
  static constexpr auto kOpenLimit = std::chrono::seconds(15);
  static constexpr auto kPickLimit = std::chrono::seconds(300);
  static constexpr std::size_t kMaxDraftFiles = 10;

  explicit Files(TaskGroup& tasks);

  // End of start-up; null leaves every call ATTACHMENT_UNAVAILABLE.
  void Ready(std::shared_ptr<FilesServices> services);

  FilesResult List(const mail::MessageKey& key) const;
  FileStatusResult Download(const attachments::Key& key);
  FileStatusResult Status(const std::string& id) const;
  std::optional<accounts::Failure> Cancel(const std::string& id);
  FileStatusResult SaveAs(const attachments::Key& key);
  std::optional<accounts::Failure> Open(const attachments::Key& key) const;
  FilesResult Pick(const mail::MessageKey& key) const;

  void Register(DispatchTable& table);

 private:
  using AfterStep = std::function<Error(const attachments::Content& content)>;
  FileStatusResult StartJob(const attachments::Key& key, AfterStep after);
  Result<std::vector<attachments::File>> Chosen(const Context& ctx, const FilesServices& s,
                                                const mail::MessageKey& key) const;

  // Shared with the jobs' tasks, which wait on its gate.
  std::shared_ptr<Binding<FilesServices>> services_;
  FileJobs jobs_;
};

std::string ToJSONText(const FilesResult& result);
std::string ToJSONText(const FileStatusResult& result);
std::string OperationJSONText(const std::optional<accounts::Failure>& failure);

}  // namespace quorvel::bridge
