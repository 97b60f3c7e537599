/*
 * Answers the page's calls about the AI configuration and message analysis by entering the
 * services handed over at start-up and turning the outcome into a result that ToJsonText writes
 * out. Settings, Save, ClearKey and Cached run under a fixed deadline. Models, TestConnection and
 * Analyze first pass through begin, which keeps them in running_ until the call returns, so that
 * Cancel can reach them from another thread. mu_ guards running_ and earlyCancels_.
 */
#include "bridge/assistant.h"

#include <nlohmann/json.hpp>

#include "bridge/arguments.h"
#include "bridge/assistant_failure.h"
#include "bridge/envelope.h"
#include "bridge/events.h"
#include "core/json.h"
#include "core/uuid.h"
#include "modules/assistant/errors.h"
#include "modules/assistant/json.h"

namespace quorvel::bridge {
namespace {

// Go's zero value of the record, as failed calls answer it.
assistant::Config ZeroConfig() {
  // Sets the provider, the style and the four feature flags by hand, so the answer does not depend
  // on Config's own defaults for them.
  assistant::Config c;
  c.Provider.clear();
  c.Style.clear();
  c.Features = {false, false, false, false};
  return c;
}

}  // namespace

std::string ToJsonText(const AssistantConfigResult& result) {
  return EnvelopeText(assistant::ToJSON(result.Data).Dump(), result.Error);
}

std::string ToJsonText(const AssistantModelsResult& result) {
  return EnvelopeText(result.Data ? json::Encode(*result.Data) : "null", result.Error);
}

std::string ToJsonText(const AnalysisResult& result) {
  return EnvelopeText(result.Data ? assistant::ToJSON(*result.Data).Dump() : "null", result.Error);
}

std::string ToJsonText(const AssistantErrorResult& result) {
  return Dump(Json{{"error", FailureJson(result.Error)}});
}

// Ties an entry in running_ to the lifetime of the call that began it, so that every return path,
// early or not, frees the slot.
class Assistant::Operation {
 public:
  Operation(Assistant& owner, std::string id, Context ctx, CancelFunc cancel)
      : owner_(owner), id_(std::move(id)), ctx_(std::move(ctx)), cancel_(std::move(cancel)) {}
  ~Operation() {
    // Cancel may have called the same function already, so it can run twice. finish locks mu_,
    // which is not recursive; an Operation must therefore not be destroyed by a thread that holds
    // it.
    cancel_();
    owner_.finish(id_);
  }
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;
  const Context& context() const { return ctx_; }

 private:
  Assistant& owner_;
  std::string id_;
  Context ctx_;
  CancelFunc cancel_;
};

Assistant::Assistant(Context app, AssistantLimits limits)
    : services_(std::move(app), Error(assistant::kNotConfigured)), limits_(limits) {}

void Assistant::Ready(std::shared_ptr<AssistantServices> services) {
  // A set lacking the configuration or the analyses counts as none, which lets the methods use
  // both pointers unchecked. desktop may still be null, and Analyze tests for that.
  if (services && (!services->config || !services->analyst)) services.reset();
  services_.Ready(std::move(services));
}

// Admits an operation or says why not: kInvalid for a malformed identifier, Canceled for one
// cancelled beforehand, kBusy for a full table or a name in use. The early cancel is tested before
// the limit, so a cancelled operation is told so even while two others run.
Result<std::unique_ptr<Assistant::Operation>> Assistant::begin(const std::string& operationID) {
  if (!ValidUUID(operationID)) return assistant::kInvalid;
  std::lock_guard lock(mu_);
  const auto now = Context::Clock::now();
  // Old entries are dropped here, not in Cancel. With the default of 120 s, one kept for 121 s
  // goes and one kept for exactly 120 s still counts.
  std::erase_if(earlyCancels_,
                [&](const auto& entry) { return now - entry.second > limits_.earlyCancelKept; });
  // Erasing uses the cancel up: a second attempt with the same identifier may start.
  if (earlyCancels_.erase(operationID) > 0) return Canceled;
  // A repeated identifier would overwrite the first call's cancel function, and whichever call
  // ended first would remove the other's entry. With two running, a third is refused, not queued.
  if (running_.size() >= kMaxOperations || running_.count(operationID) > 0) {
    return assistant::kBusy;
  }
  auto [ctx, cancel] = WithTimeout(services_.app(), limits_.operation);
  running_[operationID] = cancel;
  return std::make_unique<Operation>(*this, operationID, ctx, cancel);
}

void Assistant::finish(const std::string& operationID) {
  std::lock_guard lock(mu_);
  running_.erase(operationID);
}

AssistantConfigResult Assistant::Settings() {
  auto [ctx, cancel] = services_.Deadline(kSettingsLimit);
  auto services = services_.Enter(ctx);
  auto config =
      services ? (*services)->config->Settings(ctx) : Result<assistant::Config>(services.error());
  cancel();
  if (!config) return {ZeroConfig(), AssistantFailureOf(config.error())};
  return {std::move(*config), std::nullopt};
}

AssistantConfigResult Assistant::Save(const assistant::SaveRequest& request) {
  auto [ctx, cancel] = services_.Deadline(kSaveLimit);
  auto services = services_.Enter(ctx);
  AssistantConfigResult result{ZeroConfig(), std::nullopt};
  if (!services) {
    result.Error = AssistantFailureOf(services.error());
  } else {
    assistant::Service::SaveOutcome saved = (*services)->config->Save(ctx, request);
    if (saved.Saved) result.Data = std::move(*saved.Saved);
    result.Error = AssistantFailureOf(saved.Err);
  }
  cancel();
  return result;
}

AssistantErrorResult Assistant::ClearKey() {
  auto [ctx, cancel] = services_.Deadline(kSaveLimit);
  auto services = services_.Enter(ctx);
  Error err = services ? (*services)->config->ClearKey(ctx) : services.error();
  cancel();
  return {AssistantFailureOf(err)};
}

AssistantModelsResult Assistant::Models(const assistant::ConnectionRequest& request) {
  // Registered before Enter, so the operation holds its slot and can be cancelled from here on. op
  // is declared first and destroyed last, which keeps ctx valid to the end of the call.
  auto op = begin(request.OperationID);
  if (!op) return {std::nullopt, AssistantFailureOf(op.error())};
  const Context& ctx = (*op)->context();
  auto services = services_.Enter(ctx);
  auto models = services ? (*services)->config->Models(ctx, request)
                         : Result<std::vector<std::string>>(services.error());
  if (!models) return {std::nullopt, AssistantFailureOf(models.error())};
  return {std::move(*models), std::nullopt};
}

AssistantErrorResult Assistant::TestConnection(const assistant::ConnectionRequest& request) {
  auto op = begin(request.OperationID);
  if (!op) return {AssistantFailureOf(op.error())};
  const Context& ctx = (*op)->context();
  auto services = services_.Enter(ctx);
  return {
      AssistantFailureOf(services ? (*services)->config->Check(ctx, request) : services.error())};
}

// Skips begin, so it takes no operation slot and cannot be cancelled by name. A lookup that finds
// nothing gives null data and no error; a failed one gives null data with the failure.
AnalysisResult Assistant::Cached(const assistant::AnalyzeRequest& request) {
  auto [ctx, cancel] = services_.Deadline(kCachedLimit);
  auto services = services_.Enter(ctx);
  auto cached = services ? (*services)->analyst->Cached(ctx, request)
                         : Result<std::optional<assistant::Analysis>>(services.error());
  cancel();
  if (!cached) return {std::nullopt, AssistantFailureOf(cached.error())};
  return {std::move(*cached), std::nullopt};
}

AnalysisResult Assistant::Analyze(const assistant::AnalyzeRequest& request) {
  auto op = begin(request.OperationID);
  if (!op) return {assistant::Analysis{}, AssistantFailureOf(op.error())};
  const Context& ctx = (*op)->context();
  auto services = services_.Enter(ctx);
  if (!services) return {assistant::Analysis{}, AssistantFailureOf(services.error())};
  // Stays empty without a desktop; the page then gets just the final result. Otherwise the handler
  // holds the desktop pointer and the event name by value, so it does not refer to `request`.
  assistant::Analyst::PartialHandler onPartial;
  if (shell::Desktop* desktop = (*services)->desktop) {
    // Runs on this call's thread; a partial still on its way to the page is
    // replaced by a newer one.
    onPartial = [desktop,
                 name = AssistantStreamEvent(request.OperationID)](assistant::Analysis partial) {
      desktop->EmitLatest(name, assistant::ToJSON(partial).Dump());
    };
  }
  auto analysis = (*services)->analyst->Analyze(ctx, request, onPartial);
  if (!analysis) return {assistant::Analysis{}, AssistantFailureOf(analysis.error())};
  return {std::move(*analysis), std::nullopt};
}

// Succeeds also for an identifier that is not running, since the operation may still be on its way
// or already over. While 64 early cancels are held, a further one is dropped without a failure.
AssistantErrorResult Assistant::Cancel(const std::string& operationID) {
  if (!ValidUUID(operationID)) return {AssistantFailureOf(assistant::kInvalid)};
  std::lock_guard lock(mu_);
  if (auto found = running_.find(operationID); found != running_.end()) {
    // The entry stays until the call itself returns, so a cancelled operation keeps its slot while
    // it winds down.
    found->second();
  } else if (earlyCancels_.size() < kMaxEarlyCancels) {
    // The cancel overtook its operation: that one will fail as cancelled.
    earlyCancels_[operationID] = Context::Clock::now();
  }
  return {};
}

namespace {

// Builds the answer for a handler that threw: `failed` with its error filled in. It is copied per
// call because several threads may use the fallback at once.
template <class R>
DispatchTable::Fallback FailedWith(R failed) {
  return [failed](const Error& err) {
    R answer = failed;
    answer.Error = AssistantFailureOf(err);
    return ToJsonText(answer);
  };
}

// Decodes the one argument of type A and calls `call`; a bad argument is
// AI_INVALID in R's failed form.
template <class A, class R, class Call>
DispatchTable::Handler WithArgument(R failed, Call call) {
  return [failed, call](const Json& args) {
    A argument;
    if (DecodeArgument(args, 0, argument)) {
      R answer = failed;
      answer.Error = AssistantFailureOf(assistant::kInvalid);
      return ToJsonText(answer);
    }
    return ToJsonText(call(argument));
  };
}

}  // namespace

void Assistant::Register(DispatchTable& table) {
  // The same empty form goes to WithArgument and FailedWith, so a bad argument and an exception
  // answer in one shape. Cached and Analyze share a type but differ here: null data for the first,
  // the zero record for the second.
  const AssistantConfigResult configFailed{ZeroConfig(), std::nullopt};
  const AnalysisResult analysisFailed{assistant::Analysis{}, std::nullopt};
  table.Register(
      "Assistant", "Settings", [this](const Json&) { return ToJsonText(Settings()); },
      FailedWith(configFailed));
  table.Register("Assistant", "Save",
                 WithArgument<assistant::SaveRequest>(
                     configFailed, [this](const auto& request) { return Save(request); }),
                 FailedWith(configFailed));
  table.Register(
      "Assistant", "ClearKey", [this](const Json&) { return ToJsonText(ClearKey()); },
      FailedWith(AssistantErrorResult{}));
  table.Register(
      "Assistant", "Models",
      WithArgument<assistant::ConnectionRequest>(
          AssistantModelsResult{}, [this](const auto& request) { return Models(request); }),
      FailedWith(AssistantModelsResult{}));
  table.Register(
      "Assistant", "TestConnection",
      WithArgument<assistant::ConnectionRequest>(
          AssistantErrorResult{}, [this](const auto& request) { return TestConnection(request); }),
      FailedWith(AssistantErrorResult{}));
  table.Register("Assistant", "Cached",
                 WithArgument<assistant::AnalyzeRequest>(
                     AnalysisResult{}, [this](const auto& request) { return Cached(request); }),
                 FailedWith(AnalysisResult{}));
  table.Register("Assistant", "Analyze",
                 WithArgument<assistant::AnalyzeRequest>(
                     analysisFailed, [this](const auto& request) { return Analyze(request); }),
                 FailedWith(analysisFailed));
  table.Register("Assistant", "Cancel",
                 WithArgument<std::string>(AssistantErrorResult{},
                                           [this](const auto& id) { return Cancel(id); }),
                 FailedWith(AssistantErrorResult{}));
}

}  // namespace quorvel::bridge
