/*
 * Exposes the automatic-sync settings and the account sync snapshots as JSON calls. Each call
 * enters the scheduler's gate under a deadline, asks the scheduler, and packs its data or a mapped
 * failure into one envelope. Settings calls translate errors through SyncSettingsFailureOf,
 * snapshot calls through accounts::FailureOf. Register wires the methods into the dispatch table
 * and gives each a fallback that turns a bare Error into the same envelope shape.
 */
#include "bridge/synchronization.h"

#include <nlohmann/json.hpp>

#include "bridge/account_manager.h"
#include "bridge/arguments.h"
#include "bridge/envelope.h"
#include "bridge/unavailable.h"
#include "core/codes.h"
#include "platform/errno_error.h"

namespace quorvel::synchronization {

// Bound-call arguments decode leniently: unknown keys ignored, missing ones zero.
void ReadJSON(json::ObjectReader& reader, Settings& settings) {
  reader.Get("automatic", settings.Automatic)
      .Get("intervalMinutes", settings.IntervalMinutes)
      .Get("onStartup", settings.OnStartup);
}

}  // namespace quorvel::synchronization

namespace quorvel::bridge {

namespace {

// An error without an errno yields 0, which matches neither code, so it ends up as the general
// storage failure.
bool PermissionDenied(const Error& err) {
  const int code = platform::ErrnoOf(err);
  return code == EACCES || code == EPERM;
}

// The errno of the failing system call, as the user reports it.
std::string WithSystemCode(std::string message, const Error& err) {
  // Code 0 means no system call is behind the error, and the message then stays as it is. Code 13,
  // for example, appends "（系统错误码：13）".
  if (const int code = platform::ErrnoOf(err); code != 0) {
    message += "（系统错误码：" + std::to_string(code) + "）";
  }
  return message;
}

}  // namespace

// The sentinel codes are tested before the errno, so a cancelled or expired wait is reported as
// unavailable and not as a file problem. Whatever matches nothing falls to the last return, so a
// non-empty error is never dropped.
std::optional<accounts::Failure> SyncSettingsFailureOf(const Error& err) {
  // An empty error maps to no failure, which lets Settings() pass LoadError through without
  // testing it first.
  if (!err) return std::nullopt;
  if (err.Is(kAccountInvalid)) {
    return accounts::Failure{"SYNC_SETTINGS_INVALID",
                             "同步间隔只支持 1、5、10、15、30 或 60 分钟。"};
  }
  if (err.Is(Canceled) || err.Is(DeadlineExceeded) || err.Is(kAccountDisconnected)) {
    return accounts::Failure{"SYNC_SETTINGS_UNAVAILABLE",
                             "同步设置服务暂不可用，请重启软件后重试。"};
  }
  if (PermissionDenied(err)) {
    return accounts::Failure{
        "SYNC_SETTINGS_STORAGE",
        WithSystemCode("无法访问同步设置目录，请检查应用数据目录的读写权限。", err)};
  }
  return accounts::Failure{"SYNC_SETTINGS_STORAGE",
                           WithSystemCode("无法读写本机同步设置，请重试。", err)};
}

// The keys must stay the same as those ReadJSON takes, so that settings sent out can be sent back
// to Save.
Json ToJson(const synchronization::Settings& settings) {
  Json j = Json::object();
  j["automatic"] = settings.Automatic;
  j["intervalMinutes"] = settings.IntervalMinutes;
  j["onStartup"] = settings.OnStartup;
  return j;
}

Json ToJson(const SyncSettingsResult& result) {
  return Envelope(ToJson(result.Data), result.Error);
}

Json ToJson(const SyncSnapshotResult& result) {
  Json data = Json::object();
  if (result.Error) {
    data["states"] = nullptr;
  } else {
    // Starting from an explicit array makes a success without states come out as [], since the
    // null of the failure branch would otherwise be the result of a loop that never runs.
    data["states"] = Json::array();
    for (const auto& state : result.Data.States) data["states"].push_back(ToJson(state));
  }
  data["nextSyncAt"] = result.Data.NextSyncAt;
  // A schedule failure travels inside the data: the call itself can succeed, with states filled
  // in, and still report it.
  data["scheduleError"] = FailureJson(result.Data.ScheduleError);
  return Envelope(std::move(data), result.Error);
}

// The error given to the binding is the answer when the gate opens without a scheduler. The
// settings calls turn it into SYNC_SETTINGS_UNAVAILABLE, the snapshot calls pass it to
// accounts::FailureOf.
Synchronization::Synchronization(Context app)
    : scheduler_(std::move(app), Error(kAccountServiceUnavailable)) {}

void Synchronization::Ready(std::shared_ptr<synchronization::Scheduler> scheduler) {
  scheduler_.Ready(std::move(scheduler));
}

SyncSettingsResult Synchronization::Settings() {
  SyncSettingsResult result;
  auto [ctx, cancel] = scheduler_.Deadline(kSettingsLimit);
  auto scheduler = scheduler_.Enter(ctx);
  // The deadline covers only the wait at the gate. Settings() on the scheduler takes no context,
  // so the context can end here.
  cancel();
  if (!scheduler) {
    result.Error = SyncSettingsFailureOf(scheduler.error());
    return result;
  }
  // The settings in force beside the reason the file could not be used.
  auto current = (*scheduler)->Settings();
  // Data and Error may both be set here: values are returned even when LoadError is present,
  // unlike the early return above, which leaves the zero settings.
  result.Data = current.Values;
  result.Error = SyncSettingsFailureOf(current.LoadError);
  return result;
}

// As in Settings(), the limit applies to the gate and not to the write, because the scheduler's
// Save takes no context.
SyncSettingsResult Synchronization::Save(const synchronization::Settings& settings) {
  SyncSettingsResult result;
  auto [ctx, cancel] = scheduler_.Deadline(kSettingsLimit);
  auto scheduler = scheduler_.Enter(ctx);
  cancel();
  if (!scheduler) {
    result.Error = SyncSettingsFailureOf(scheduler.error());
    return result;
  }
  if (auto saved = (*scheduler)->Save(settings)) {
    // The answer carries the values the scheduler returned, not the argument. On failure Data
    // keeps its zero settings.
    result.Data = *saved;
  } else {
    result.Error = SyncSettingsFailureOf(saved.error());
  }
  return result;
}

// Shared path of Status, Start and Cancel. One deadline spans both the gate and the scheduler
// call, so time spent waiting at the gate is taken from the time left for the call.
template <class Call>
SyncSnapshotResult Synchronization::snapshotCall(Call call) {
  SyncSnapshotResult result;
  auto [ctx, cancel] = scheduler_.Deadline(kCallLimit);
  auto scheduler = scheduler_.Enter(ctx);
  Result<synchronization::Snapshot> snapshot =
      scheduler ? call(**scheduler, ctx) : Result<synchronization::Snapshot>(scheduler.error());
  // Must come after the call, which still uses ctx; cancelling earlier would hand it an ended
  // context.
  cancel();
  if (snapshot) {
    result.Data = std::move(*snapshot);
  } else {
    result.Error = accounts::FailureOf(snapshot.error());
  }
  return result;
}

SyncSnapshotResult Synchronization::Status() {
  return snapshotCall(
      [](synchronization::Scheduler& s, const Context& ctx) { return s.Status(ctx); });
}

SyncSnapshotResult Synchronization::Start(const std::string& accountID) {
  return snapshotCall(
      [&](synchronization::Scheduler& s, const Context& ctx) { return s.Start(ctx, accountID); });
}

SyncSnapshotResult Synchronization::Cancel(const std::string& accountID) {
  return snapshotCall(
      [&](synchronization::Scheduler& s, const Context& ctx) { return s.Cancel(ctx, accountID); });
}

namespace {

// Builds a fallback for result type R: zero data plus the mapped error. The function pointer is
// captured by value, so the closure stays valid after Register returns.
template <class R>
DispatchTable::Fallback FailedWith(std::optional<accounts::Failure> (*failureOf)(const Error&)) {
  return [failureOf](const Error& err) {
    R failed{};
    failed.Error = failureOf(err);
    return Dump(ToJson(failed));
  };
}

// "account id or empty": an absent or null argument means every account.
Error AccountArgument(const Json& args, std::string& out) {
  Error err = DecodeArgument(args, 0, out);
  if (err && err.Is(kMissingArgument)) return {};
  return err;
}

}  // namespace

void Synchronization::Register(DispatchTable& table) {
  table.Register(
      "Synchronization", "Settings", [this](const Json&) { return Dump(ToJson(Settings())); },
      FailedWith<SyncSettingsResult>(SyncSettingsFailureOf));
  table.Register(
      "Synchronization", "Save",
      [this](const Json& args) {
        synchronization::Settings settings;
        // A true result is an error. A missing argument is refused here too, unlike in
        // AccountArgument, so Save never runs on settings that were not sent.
        if (DecodeArgument(args, 0, settings)) {
          return Dump(ToJson(SyncSettingsResult{{}, SyncSettingsFailureOf(kAccountInvalid)}));
        }
        return Dump(ToJson(Save(settings)));
      },
      FailedWith<SyncSettingsResult>(SyncSettingsFailureOf));
  table.Register(
      "Synchronization", "Status", [this](const Json&) { return Dump(ToJson(Status())); },
      FailedWith<SyncSnapshotResult>(accounts::FailureOf));
  // Wraps a method taking an account id. The call is captured by copy because the handler outlives
  // this function, and an undecodable id is answered without entering the gate.
  auto withAccount = [](auto call) {
    return [call](const Json& args) {
      std::string id;
      if (AccountArgument(args, id)) {
        return Dump(ToJson(SyncSnapshotResult{{}, accounts::FailureOf(kAccountInvalid)}));
      }
      return Dump(ToJson(call(id)));
    };
  };
  table.Register("Synchronization", "Start",
                 withAccount([this](const std::string& id) { return Start(id); }),
                 FailedWith<SyncSnapshotResult>(accounts::FailureOf));
  table.Register("Synchronization", "Cancel",
                 withAccount([this](const std::string& id) { return Cancel(id); }),
                 FailedWith<SyncSnapshotResult>(accounts::FailureOf));
}

}  // namespace quorvel::bridge
