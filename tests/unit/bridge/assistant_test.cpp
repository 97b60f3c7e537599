/*
 * Drives the Assistant object through a DispatchTable, with JSON in and out, and by direct calls.
 * One case follows a single object from a shut gate, through Ready(nullptr), to the end of its
 * application context. The other opens the gate first and checks for how long, and how many,
 * cancellations are remembered when they arrive before their operation. With no service behind the
 * gate, AI_NOT_CONFIGURED is the sign that an operation got past the cancellation check.
 */
#include "bridge/assistant.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "core/uuid.h"

namespace quorvel::bridge {
namespace {

using nlohmann::json;

json Call(const DispatchTable& table, const std::string& method, const std::string& args) {
  CallResult r = table.Call("Assistant", method, args);
  EXPECT_EQ(r.status, CallStatus::Ran) << method;
  return json::parse(r.body);
}

TEST(AssistantObjectGate, CancelWaitsForNoGateAndTheGateAnswersNotConfigured) {
  auto [app, cancelApp] = WithCancel(Context::Background());
  Assistant assistant(app);
  DispatchTable table;
  assistant.Register(table);

  // The gate is shut: a cancellation is still answered at once, and the
  // operation it names is refused when it comes.
  const std::string id = NewUUID();
  EXPECT_EQ(Call(table, "Cancel", json::array({id}).dump()), json({{"error", nullptr}}));
  json bad = Call(table, "Cancel", R"(["op-1"])");
  EXPECT_EQ(bad["error"]["code"], "AI_INVALID");
  EXPECT_EQ(bad["error"]["message"],
            "请检查服务厂商、Base URL（本机以外须为 HTTPS）、模型 ID 和 API Key；密钥应为 8～512 "
            "个可打印字符。");
  json request = {{"operationId", id},
                  {"key", {{"accountId", NewUUID()}, {"id", "inbox-1-1"}}},
                  {"language", "zh-CN"}};
  json early = Call(table, "Analyze", json::array({request}).dump());
  EXPECT_EQ(early["error"]["code"], "CANCELED");
  EXPECT_EQ(early["error"]["message"], "AI 请求已取消。");

  // Ready comes from a second thread about 50 ms later, so the Settings call on this thread
  // normally meets a shut gate and has to wait for it.
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    assistant.Ready(nullptr);
  });
  json settings = Call(table, "Settings", "[]");
  opener.join();
  EXPECT_EQ(settings["error"]["code"], "AI_NOT_CONFIGURED");
  EXPECT_EQ(settings["data"]["provider"], "");
  // A new id keeps this request apart from the cancellation recorded for the first one, so the
  // answer comes from the missing service.
  request["operationId"] = NewUUID();
  json analysis = Call(table, "Analyze", json::array({request}).dump());
  EXPECT_EQ(analysis["error"]["code"], "AI_NOT_CONFIGURED");
  EXPECT_TRUE(analysis["data"].is_object());
  EXPECT_TRUE(Call(table, "Cached", json::array({request}).dump())["data"].is_null());
  EXPECT_TRUE(
      Call(table, "Models", R"([{"operationId":")" + NewUUID() + R"("}])")["data"].is_null());
  EXPECT_EQ(Call(table, "Save", R"([{"config":{"model":7}}])")["error"]["code"], "AI_INVALID");
  EXPECT_EQ(Call(table, "ClearKey", "[]"),
            json::parse(R"({"error":{"code":"AI_NOT_CONFIGURED","message":"请在设置中选择 AI )"
                        R"(服务、填写对应 API Key 和模型 ID，并开启至少一项助手能力。"}})"));

  cancelApp();
  EXPECT_EQ(Call(table, "Settings", "[]")["error"]["code"], "CANCELED");
}

TEST(AssistantObjectGate, EarlyCancellationsAreKeptForTheirTimeAndBounded) {
  Assistant assistant(Context::Background(),
                      AssistantLimits{.earlyCancelKept = std::chrono::milliseconds(200)});
  assistant.Ready(nullptr);
  auto analyze = [&](const std::string& id) {
    assistant::AnalyzeRequest request{id, {NewUUID(), "inbox-1-1"}, "zh-CN"};
    // Error is dereferenced unchecked: without a service each Analyze here must fail, and only the
    // code differs.
    return assistant.Analyze(request).Error->Code;
  };
  const std::string stale = NewUUID();
  EXPECT_FALSE(assistant.Cancel(stale).Error);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(analyze(stale), "AI_NOT_CONFIGURED");

  // At most 64 are remembered: the 65th operation runs.
  std::vector<std::string> ids;
  // The loop includes the bound: ids 0 to 63 fill the 64 places, and id 64 is not remembered
  // although its Cancel reports no error.
  for (std::size_t i = 0; i <= Assistant::kMaxEarlyCancels; ++i) {
    ids.push_back(NewUUID());
    EXPECT_FALSE(assistant.Cancel(ids.back()).Error);
  }
  EXPECT_EQ(analyze(ids.back()), "AI_NOT_CONFIGURED");
  // The oldest id must still be refused, so the loop and these checks have to finish within the
  // 200 ms set above.
  EXPECT_EQ(analyze(ids.front()), "CANCELED");
  // Each is used up by the operation it refused.
  EXPECT_EQ(analyze(ids.front()), "AI_NOT_CONFIGURED");
}

}  // namespace
}  // namespace quorvel::bridge
