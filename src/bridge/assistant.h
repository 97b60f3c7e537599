// The Assistant bound object: the configuration (settings, saving, clearing
// the key, listing models, testing a connection) and the analysis of a
// message, cached or streamed to the page as "assistant:stream:" + its
// operation identifier. Model listings, tests and analyses are operations
// the page names and may cancel, also before they arrive; two run at once.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/dispatch.h"
#include "bridge/ready.h"
#include "modules/accounts/failure.h"
#include "modules/assistant/analyst.h"
#include "modules/assistant/records.h"
#include "modules/assistant/service.h"
#include "shell/desktop.h"

namespace quorvel::bridge {

// What start-up hands over: the configuration service, the analyses and the
// shell that carries the stream events (null without one).
struct AssistantServices {
  std::shared_ptr<assistant::Service> config;
  std::shared_ptr<assistant::Analyst> analyst;
  shell::Desktop* desktop = nullptr;
};

// On failure `Data` is the zero record, except a Save whose configuration was
// saved before its old key could be deleted.
struct AssistantConfigResult {
  assistant::Config Data;
  std::optional<accounts::Failure> Error;
};
// Null on failure.
struct AssistantModelsResult {
  std::optional<std::vector<std::string>> Data;
  std::optional<accounts::Failure> Error;
};
// Cached: null when there is none. Analyze: the zero record on failure.
struct AnalysisResult {
  std::optional<assistant::Analysis> Data;
  std::optional<accounts::Failure> Error;
};
struct AssistantErrorResult {
  std::optional<accounts::Failure> Error;
};

std::string ToJsonText(const AssistantConfigResult& result);
std::string ToJsonText(const AssistantModelsResult& result);
std::string ToJsonText(const AnalysisResult& result);
std::string ToJsonText(const AssistantErrorResult& result);

// How long an operation may run and an early cancellation is kept; tests
// shorten them, start-up keeps these.
struct AssistantLimits {
  // Above the provider client's own 100 s, so that limit shows first.
  Context::Clock::duration operation = std::chrono::seconds(110);
  Context::Clock::duration earlyCancelKept = std::chrono::seconds(120);
};

class Assistant {
 public:
  static constexpr auto kSettingsLimit = std::chrono::seconds(5);
  static constexpr auto kSaveLimit = std::chrono::seconds(10);
  static constexpr auto kCachedLimit = std::chrono::seconds(5);
  static constexpr std::size_t kMaxOperations = 2;
  static constexpr std::size_t kMaxEarlyCancels = 64;

  explicit Assistant(Context app, AssistantLimits limits = {});

  // End of start-up: null services (or no configuration service) leave every
  // call AI_NOT_CONFIGURED.
  void Ready(std::shared_ptr<AssistantServices> services);

  AssistantConfigResult Settings();
  AssistantConfigResult Save(const assistant::SaveRequest& request);
  AssistantErrorResult ClearKey();
  AssistantModelsResult Models(const assistant::ConnectionRequest& request);
  AssistantErrorResult TestConnection(const assistant::ConnectionRequest& request);
  AnalysisResult Cached(const assistant::AnalyzeRequest& request);
  AnalysisResult Analyze(const assistant::AnalyzeRequest& request);
  // Waits for no gate.
  AssistantErrorResult Cancel(const std::string& operationID);

  // Registers "Assistant.<Method>"; this object must outlive the table.
  void Register(DispatchTable& table);

 private:
  // A registered operation: its context, cancelled and forgotten when the
  // call returns.
  class Operation;
  Result<std::unique_ptr<Operation>> begin(const std::string& operationID);
  void finish(const std::string& operationID);

  Binding<AssistantServices> services_;
  AssistantLimits limits_;
  std::mutex mu_;
  std::map<std::string, CancelFunc> running_;
  std::map<std::string, Context::Clock::time_point> earlyCancels_;
};

}  // namespace quorvel::bridge
