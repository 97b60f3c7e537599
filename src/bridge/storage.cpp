/*
 * Gives the page access to local storage: usage and settings, cleaning, and moving the data
 * directory. Methods that change settings or a planned move do their step and then return Status,
 * so the page gets the state as it is afterwards. Status and Clean run under their own deadlines,
 * while the others wait on the application's context alone. Errors go through StorageFailureOf,
 * and Register wraps each method with a fallback of the same result type.
 */
#include "bridge/storage.h"

#include <nlohmann/json.hpp>

#include "bridge/arguments.h"
#include "bridge/envelope.h"
#include "bridge/unavailable.h"
#include "modules/storage/errors.h"

namespace quorvel::storage {

// Bound-call arguments decode leniently: unknown keys ignored, missing ones zero.
void ReadJSON(json::ObjectReader& reader, Settings& settings) {
  reader.Get("automatic", settings.Automatic)
      .Get("retentionDays", settings.RetentionDays)
      .Get("images", settings.Images)
      .Get("attachments", settings.Attachments)
      .Get("temporary", settings.Temporary);
}

}  // namespace quorvel::storage

namespace quorvel::bridge {

// Unlike the other bound objects, this one does not use the general catalogue: an error that
// matches none of the tests, such as a cancelled call, becomes STORAGE_UNAVAILABLE.
std::optional<accounts::Failure> StorageFailureOf(const Error& err) {
  if (!err) return std::nullopt;
  if (err.Is(storage::kInvalidSettings)) {
    return accounts::Failure{"STORAGE_INVALID", "请检查清理范围和保留天数。"};
  }
  if (err.Is(storage::kInvalidDestination)) {
    return accounts::Failure{
        "STORAGE_DESTINATION",
        "请选择可写的本地目录；其中不能已有 Quorvel-data，也不能位于当前数据目录内。"};
  }
  if (err.Is(storage::kInsufficientSpace)) {
    return accounts::Failure{"STORAGE_SPACE", "目标磁盘空间不足，请更换位置。"};
  }
  if (err.Is(storage::kOperationInProgress)) {
    return accounts::Failure{"STORAGE_BUSY", "有操作或写信窗口尚未完成，请稍后重试。"};
  }
  // Kept apart from the final case because the text tells the user that the operation has not
  // finished and to look again later, not that it failed.
  if (err.Is(DeadlineExceeded)) {
    return accounts::Failure{"STORAGE_TIMEOUT", "存储操作尚未完成，请稍后刷新查看。"};
  }
  return accounts::Failure{"STORAGE_UNAVAILABLE",
                           "无法操作本地存储，请检查目录权限、磁盘连接及剩余空间。"};
}

Json ToJson(const storage::Snapshot& s) {
  Json usage = Json::object();
  usage["imagesBytes"] = s.Usage.ImagesBytes;
  usage["attachmentBytes"] = s.Usage.AttachmentBytes;
  usage["cleanableImages"] = s.Usage.CleanableImages;
  usage["cleanableAttachments"] = s.Usage.CleanableAttachments;
  usage["analysisBytes"] = s.Usage.AnalysisBytes;
  usage["reusableBytes"] = s.Usage.ReusableBytes;
  // These keys are the ones ReadJSON accepts, so the page can send the object back to Save after
  // editing it. A renamed key has to change in both places.
  Json settings = Json::object();
  settings["automatic"] = s.Settings.Automatic;
  settings["retentionDays"] = s.Settings.RetentionDays;
  settings["images"] = s.Settings.Images;
  settings["attachments"] = s.Settings.Attachments;
  settings["temporary"] = s.Settings.Temporary;
  Json j = Json::object();
  j["directory"] = s.Directory;
  j["pendingDirectory"] = s.PendingDirectory;
  j["totalBytes"] = s.TotalBytes;
  j["temporaryBytes"] = s.TemporaryBytes;
  j["diskTotal"] = s.DiskTotal;
  j["diskFree"] = s.DiskFree;
  j["usage"] = std::move(usage);
  j["settings"] = std::move(settings);
  j["lastCleanedAt"] = s.LastCleanedAt;
  j["notice"] = s.Notice;
  return j;
}

Json ToJson(const StorageSnapshotResult& result) {
  return Envelope(ToJson(result.Data), result.Error);
}

Json ToJson(const CleanResultEnvelope& result) {
  Json data = Json::object();
  data["releasedBytes"] = result.Data.ReleasedBytes;
  data["notice"] = result.Data.Notice;
  return Envelope(std::move(data), result.Error);
}

// Only the error is written; there is no data field.
Json ToJson(const StorageOperationResult& result) {
  Json j = Json::object();
  j["error"] = FailureJson(result.Error);
  return j;
}

Storage::Storage(Context app) : services_(std::move(app), Error(kStorageUnavailable)) {}

void Storage::Ready(std::shared_ptr<StorageServices> services) {
  // Without the storage service the whole bundle counts as missing, since the methods dereference
  // it unchecked. desktop and restart may be absent and are tested where they are used.
  if (services && !services->service) services.reset();
  services_.Ready(std::move(services));
}

// Waits for the gate with no time limit of its own; only the end of the application stops the
// wait. It serves the methods that do not open a deadline for their own step.
Result<std::shared_ptr<StorageServices>> Storage::enter() {
  return services_.Enter(services_.app());
}

// Also the last step of Save, ChooseLocation and CancelMove, where it starts a fresh deadline that
// their own work has not shortened.
StorageSnapshotResult Storage::Status() {
  StorageSnapshotResult result;
  auto [ctx, cancel] = services_.Deadline(kStatusLimit);
  auto services = services_.Enter(ctx);
  // The gate's error is wrapped in the snapshot's result type, so both failures are handled by the
  // one branch below.
  auto snapshot =
      services ? (*services)->service->Snapshot(ctx) : Result<storage::Snapshot>(services.error());
  cancel();
  if (snapshot) {
    result.Data = std::move(*snapshot);
  } else {
    result.Error = StorageFailureOf(snapshot.error());
  }
  return result;
}

// The reply is a new snapshot, not the settings passed in. If the save succeeds but the snapshot
// fails, the page gets the snapshot's error although the settings were stored.
StorageSnapshotResult Storage::Save(const storage::Settings& settings) {
  auto services = enter();
  if (!services) return {{}, StorageFailureOf(services.error())};
  if (auto saved = (*services)->service->Save(settings); !saved) {
    return {{}, StorageFailureOf(saved.error())};
  }
  return Status();
}

// The category is passed on unchecked; the service decides which values it accepts.
CleanResultEnvelope Storage::Clean(const std::string& category) {
  CleanResultEnvelope result;
  auto [ctx, cancel] = services_.Deadline(kCleanLimit);
  auto services = services_.Enter(ctx);
  auto cleaned = services ? (*services)->service->Clean(ctx, category)
                          : Result<storage::CleanResult>(services.error());
  cancel();
  if (cleaned) {
    result.Data = std::move(*cleaned);
  } else {
    result.Error = StorageFailureOf(cleaned.error());
  }
  return result;
}

// Runs on the application's context without a deadline, because the folder dialog stays open for
// as long as the user needs.
StorageSnapshotResult Storage::ChooseLocation() {
  auto services = enter();
  if (!services) return {{}, StorageFailureOf(services.error())};
  // Without a desktop there is no dialog to show, so the call is answered as unavailable.
  if ((*services)->desktop == nullptr) return {{}, StorageFailureOf(kStorageUnavailable)};
  auto folder = (*services)->desktop->PickFolder(services_.app(), std::string(kChooseTitle));
  if (!folder) {
    // Closing the dialog without a choice is not a failure: the page gets the current state, and
    // PlanMove is not called.
    if (folder.error().Is(shell::kDialogCanceled)) return Status();
    return {{}, StorageFailureOf(folder.error())};
  }
  // A refusal passes through the same table, so an unsuitable folder can be reported as
  // STORAGE_DESTINATION and a full disk as STORAGE_SPACE.
  if (auto planned = (*services)->service->PlanMove(services_.app(), *folder); !planned) {
    return {{}, StorageFailureOf(planned.error())};
  }
  return Status();
}

// Answers with the snapshot after the cancellation, so the page can refresh its pending directory
// from the reply.
StorageSnapshotResult Storage::CancelMove() {
  auto services = enter();
  if (!services) return {{}, StorageFailureOf(services.error())};
  if (auto cancelled = (*services)->service->CancelMove(); !cancelled) {
    return {{}, StorageFailureOf(cancelled.error())};
  }
  return Status();
}

StorageOperationResult Storage::Restart() {
  auto services = enter();
  if (!services) return {StorageFailureOf(services.error())};
  // restart is an optional callable, and calling an empty std::function would throw.
  if (!(*services)->restart) return {StorageFailureOf(kStorageUnavailable)};
  // The result is read only for its error; StorageFailureOf turns an empty one into no failure.
  return {StorageFailureOf((*services)->restart().error())};
}

namespace {

// R is named by the caller, as nothing could deduce it. It needs an Error field and a ToJson
// overload, and its data keeps the default values.
template <class R>
DispatchTable::Fallback FailedWith() {
  return [](const Error& err) {
    R failed{};
    failed.Error = StorageFailureOf(err);
    return Dump(ToJson(failed));
  };
}

}  // namespace

// The methods without parameters ignore whatever arguments the page sends.
void Storage::Register(DispatchTable& table) {
  table.Register(
      "Storage", "Status", [this](const Json&) { return Dump(ToJson(Status())); },
      FailedWith<StorageSnapshotResult>());
  table.Register(
      "Storage", "Save",
      [this](const Json& args) {
        storage::Settings settings;
        if (DecodeArgument(args, 0, settings)) {
          return Dump(
              ToJson(StorageSnapshotResult{{}, StorageFailureOf(storage::kInvalidSettings)}));
        }
        return Dump(ToJson(Save(settings)));
      },
      FailedWith<StorageSnapshotResult>());
  table.Register(
      "Storage", "Clean",
      [this](const Json& args) {
        std::string category;
        // An unreadable category is reported with the code for invalid settings, so the page shows
        // STORAGE_INVALID, as it does for Save.
        if (DecodeArgument(args, 0, category)) {
          return Dump(ToJson(CleanResultEnvelope{{}, StorageFailureOf(storage::kInvalidSettings)}));
        }
        return Dump(ToJson(Clean(category)));
      },
      FailedWith<CleanResultEnvelope>());
  table.Register(
      "Storage", "ChooseLocation", [this](const Json&) { return Dump(ToJson(ChooseLocation())); },
      FailedWith<StorageSnapshotResult>());
  table.Register(
      "Storage", "CancelMove", [this](const Json&) { return Dump(ToJson(CancelMove())); },
      FailedWith<StorageSnapshotResult>());
  table.Register(
      "Storage", "Restart", [this](const Json&) { return Dump(ToJson(Restart())); },
      FailedWith<StorageOperationResult>());
}

}  // namespace quorvel::bridge
