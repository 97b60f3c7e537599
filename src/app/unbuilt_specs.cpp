#include "app/unbuilt_specs.h"

#include "bridge/unavailable.h"

namespace quorvel::app {

namespace {

using accounts::Failure;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The unavailable error of the assistant.
inline constexpr Code kAINotConfigured{"AI_NOT_CONFIGURED"};

bool Cancelled(const Error& err) {
  return err.Is(Canceled);
}

std::optional<Failure> SharedFailure(const Error& err) {
  return accounts::FailureOf(err);
}

std::optional<Failure> AssistantFailure(const Error& err) {
  if (err.Is(kAINotConfigured)) {
    return Failure{"AI_NOT_CONFIGURED",
                   "请在设置中选择 AI 服务、填写对应 API Key 和模型 ID，并开启至少一项助手能力。"};
  }
  if (Cancelled(err)) return Failure{"CANCELED", "AI 请求已取消。"};
  return accounts::FailureOf(err);
}

UnbuiltMethod Data(std::string name, std::optional<milliseconds> deadline) {
  UnbuiltMethod method;
  method.name = std::move(name);
  method.deadline = deadline;
  return method;
}

UnbuiltMethod ErrorOnly(std::string name, std::optional<milliseconds> deadline) {
  UnbuiltMethod method = Data(std::move(name), deadline);
  method.shape = Shape::ErrorOnly;
  return method;
}

constexpr std::optional<milliseconds> kNoDeadline = std::nullopt;

}  // namespace

std::vector<UnbuiltSpec> UnbuiltSpecs() {
  std::vector<UnbuiltSpec> specs;
  specs.push_back({"Microsoft",
                   kAccountDisconnected,
                   SharedFailure,
                   {Data("Start", seconds(10)), Data("Status", seconds(10)),
                    ErrorOnly("OpenBrowser", seconds(10)), ErrorOnly("Cancel", seconds(10))}});

  specs.push_back({"Quorvel",
                   kAccountDisconnected,
                   SharedFailure,
                   {Data("Login", seconds(45)), Data("Import", seconds(300)),
                    ErrorOnly("Release", seconds(30))}});

  specs.push_back({"ICloudPrivacy",
                   kAccountDisconnected,
                   SharedFailure,
                   {Data("Status", seconds(90)), ErrorOnly("Connect", seconds(90)),
                    ErrorOnly("Forget", seconds(90)), Data("Aliases", seconds(90)),
                    ErrorOnly("Change", seconds(90))}});

  specs.push_back({"Assistant",
                   kAINotConfigured,
                   AssistantFailure,
                   {Data("Settings", seconds(5)), Data("Save", seconds(10)),
                    ErrorOnly("ClearKey", seconds(10)), Data("Models", seconds(100)),
                    ErrorOnly("TestConnection", seconds(100)), Data("Cached", seconds(5)),
                    Data("Analyze", seconds(100)), ErrorOnly("Cancel", kNoDeadline)}});

  return specs;
}

}  // namespace quorvel::app
