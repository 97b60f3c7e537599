// The Assistant object as the page calls it, over the real store, the AI key
// vault in the Secret Service and the chat-completion client, against the
// loopback chat peer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "adapters/ai/client.h"
#include "adapters/ai/prompt.h"
#include "adapters/credentials/vaults.h"
#include "adapters/storage/sqlite/store.h"
#include "bridge/assistant.h"
#include "core/time.h"
#include "core/uuid.h"
#include "modules/accounts/receiving.h"
#include "support/chat_peer.h"
#include "support/connect_proxy.h"
#include "support/process.h"
#include "support/secret_service_peer.h"
#include "support/test_ca.h"

namespace quorvel::bridge {
namespace {

using json = nlohmann::ordered_json;
using testsupport::ChatPeer;

// The same ID names the account, its credential reference and the sender of each request, so every
// helper below speaks about one mailbox.
const std::string kAccount = "3b241101-e2bb-4255-8caf-4136c566a962";
const std::string kKey = "sk-object-key-7d1e4a9b30";
// All four fields are filled, the reply included, so a test that turns the reply off can see it
// dropped. The two raw literals join into one JSON object.
const std::string kAnswer =
    R"({"summary":"预算邮件，周五前答复。","highlights":["预算上调 5%","需要财务确认"],)"
    R"("tasks":["周五前回复"],"reply":"收到，我周五前确认。"})";

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string rather than an error.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The shell as the object sees it: only the events matter here.
class RecordingDesktop : public shell::Desktop {
 public:
  // Both ways of emitting go into one list, so a test sees the events in the order they were sent,
  // whichever call carried them.
  void Emit(std::string_view name, std::string_view payload) override { record(name, payload); }
  void EmitLatest(std::string_view name, std::string_view payload) override {
    record(name, payload);
  }
  Error OpenURL(const std::string&) override { return shell::kUnsupported; }
  void Quit() override {}
  void SetTheme(shell::Theme) override {}
  Result<std::string> PickFolder(const Context&, const std::string&) override {
    return shell::kUnsupported;
  }
  Result<std::string> SaveFile(const Context&, const std::string&, const std::string&) override {
    return shell::kUnsupported;
  }
  Result<std::vector<std::string>> OpenFiles(const Context&, const std::string&) override {
    return shell::kUnsupported;
  }

  // Returns a copy made under the lock, so a test can walk the events while an analysis on another
  // thread is still adding to them.
  std::vector<std::pair<std::string, json>> Events() {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  // The payload is parsed on arrival, so one that is not JSON throws here, at its source, and not
  // later in a test's comparison.
  void record(std::string_view name, std::string_view payload) {
    std::lock_guard lock(mu_);
    events_.emplace_back(std::string(name), json::parse(payload));
  }
  std::mutex mu_;
  std::vector<std::pair<std::string, json>> events_;
};

// Only what a test puts here is in the client's environment.
ai::Environment Env(std::map<std::string, std::string> vars) {
  // The closure owns the map, so it stays usable after the caller's argument is gone. An absent
  // name gives nullopt, which differs from a variable set to an empty string.
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// One assistant as start-up builds it, over a store and vault shared with
// other stacks of the same test.
struct Stack {
  // The object exists first with only its context and limits; Ready then hands it the services.
  // The client is shared by the configuration service and the analyst, and both work on the store
  // passed in, so two stacks over one store see the same saved configuration.
  Stack(std::shared_ptr<sqlite::Store> store, std::shared_ptr<credentials::AIVault> vault,
        ai::Environment env, AssistantLimits limits = {})
      : object(Context::Background(), limits) {
    ai::ClientOptions options;
    options.Env = std::move(env);
    // Every piece of the answer becomes a partial result.
    options.PartialInterval = std::chrono::milliseconds(0);
    auto client = std::make_shared<ai::Client>(options);
    config = std::make_shared<assistant::Service>(store, vault, client);
    object.Ready(std::make_shared<AssistantServices>(AssistantServices{
        config, std::make_shared<assistant::Analyst>(config, store, client), &desktop}));
  }
  std::shared_ptr<assistant::Service> config;
  // The object is given a plain pointer to this desktop. Being declared before the object, the
  // desktop is destroyed after it, so the pointer holds for the object's whole life.
  RecordingDesktop desktop;
  Assistant object;
};

// Each test starts with a new directory and database, one account, one delivered message with UID
// 1 and no saved AI configuration. Only the Secret Service peer is shared between tests.
class AssistantObject : public ::testing::Test {
 protected:
  // Starting the peer once serves the whole suite. release() passes ownership to the static
  // pointer, so TearDownTestSuite has to delete it.
  static void SetUpTestSuite() { keyring = testsupport::SecretServicePeer::Start().release(); }
  static void TearDownTestSuite() {
    delete keyring;
    keyring = nullptr;
  }

  void SetUp() override {
    testsupport::SharedTestCA();
    auto opened = sqlite::Store::Open(ctx, (dir.path() / "mailbox.db").string(), "");
    ASSERT_TRUE(opened) << opened.error().Text();
    store = *opened;
    accounts::Record record;
    record.Account.ID = kAccount;
    record.Account.Provider = "gmail";
    record.Account.Name = "Alice";
    record.Account.Email = "alice@example.org";
    record.Account.Status = "connected";
    record.CredentialRef = kAccount;
    // An Error is true when something went wrong, so ASSERT_FALSE here and below means the call
    // succeeded.
    ASSERT_FALSE(store->CreateAccount(ctx, record));
    ASSERT_FALSE(Deliver(1, {"Hello Alice,", "The budget is up 5%. Please confirm by Friday."}));
    vaults = credentials::OpenVaults(dir.path().string());
    // The empty environment keeps proxy variables of the machine running the tests away from the
    // client. Tests that want a proxy build a second Stack.
    stack = std::make_unique<Stack>(store, vaults.assistantKey, Env({}));
  }

  // UIDVALIDITY stays 1, which is what Request() assumes when it builds the message ID from (1,
  // uid). Each body element is a paragraph; the model is later given them joined by a blank line.
  Error Deliver(std::uint32_t uid, std::vector<std::string> body) {
    accounts::Incoming in;
    in.UIDValidity = 1;
    in.UID = uid;
    in.Message.AccountID = kAccount;
    in.Message.Sender = "Bob Finance";
    in.Message.Address = "bob@example.net";
    in.Message.Subject = "Q3 budget";
    in.Message.ReceivedAt = "2026-12-01T09:30:00Z";
    in.Message.Folder = "inbox";
    in.Message.Body = std::move(body);
    return store->SaveIncoming(ctx, kAccount, in);
  }

  // Without a key the request relies on the one already stored. That works while the base URL
  // stays the same; for another endpoint the save is refused.
  static assistant::SaveRequest Custom(const std::string& base, const std::string& model,
                                       const std::string& key = "") {
    assistant::SaveRequest r;
    r.Config.Provider = "custom";
    r.Config.CustomName = "Peer";
    r.Config.BaseURL = base;
    r.Config.Model = model;
    r.APIKey = key;
    return r;
  }

  // The ID names the operation, for its events and for Cancel, and not the message. Two requests
  // with different IDs can therefore ask for the same analysis.
  static assistant::AnalyzeRequest Request(const std::string& id, std::uint32_t uid = 1) {
    return {id, {kAccount, accounts::InboxID(1, uid)}, "zh-CN"};
  }

  // Every byte the database left on disk, its log included.
  std::string DatabaseBytes() {
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      // The prefix match takes mailbox.db and also SQLite's side files such as mailbox.db-wal,
      // where recently committed rows may still be.
      if (entry.path().filename().string().rfind("mailbox.db", 0) == 0) {
        all += ReadAll(entry.path());
      }
    }
    return all;
  }

  static testsupport::SecretServicePeer* keyring;
  Context ctx = Context::Background();
  // Members are destroyed in reverse order: the stack goes first, then the vaults and the store,
  // and the directory holding their files last.
  testsupport::TempDir dir{"quorvel-assistant-object"};
  std::shared_ptr<sqlite::Store> store;
  credentials::Vaults vaults;
  std::unique_ptr<Stack> stack;
};

testsupport::SecretServicePeer* AssistantObject::keyring = nullptr;

// The exact text the page shows for each code. ExpectFailure looks codes up with at(), so a code
// without an entry here throws and fails the test.
const std::map<std::string, std::string> kTexts = {
    {"AI_INVALID",
     "请检查服务厂商、Base URL（本机以外须为 HTTPS）、模型 ID 和 API Key；密钥应为 8～512 "
     "个可打印字符。"},
    {"AI_NOT_CONFIGURED",
     "请在设置中选择 AI 服务、填写对应 API Key 和模型 ID，并开启至少一项助手能力。"},
    {"AI_AUTH", "AI 服务授权失败，请检查所选厂商与 API Key。"},
    {"AI_BALANCE", "AI 服务账户余额不足，请检查对应平台余额。"},
    {"AI_RATE_LIMIT", "AI 服务请求过于频繁，请稍后重试。"},
    {"AI_MODEL", "AI 服务未接受当前模型或请求，请核对模型 ID 与可用权限。"},
    {"AI_NETWORK", "无法连接所选 AI 服务，请检查网络后重试。"},
    {"AI_RESPONSE", "模型未返回完整有效的分析，请重试或检查模型兼容性。"},
    {"AI_BUSY", "已有 AI 请求正在处理，请完成或取消后再试。"},
    {"CANCELED", "AI 请求已取消。"},
    {"AI_TIMEOUT", "AI 请求超时，请稍后重试。"},
};

// The ASSERT leaves only this helper, which protects the dereferences below it; the calling test
// carries on with its next check.
void ExpectFailure(const std::optional<accounts::Failure>& failure, const std::string& code,
                   const std::string& context = "") {
  ASSERT_TRUE(failure.has_value()) << context;
  EXPECT_EQ(failure->Code, code) << context;
  EXPECT_EQ(failure->Message, kTexts.at(code)) << context;
}

// Polls for about five seconds (500 rounds of 10 ms), then asks one last time so that a change
// during the final sleep still counts.
template <class F>
bool WaitFor(F done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// Follows one message all the way: save, streamed partials, the request on the wire, the stored
// result, and the loss of that result when the configuration changes.
TEST_F(AssistantObject, AStreamedAnalysisIsCachedForItsInputOnly) {
  ChatPeer peer;
  peer.SetText(kAnswer);
  // A body past the 16,000 characters the model is given; the reply is off.
  std::string longBody(20000, 'b');
  ASSERT_FALSE(Deliver(2, {"Start.", longBody}));
  assistant::SaveRequest save = Custom(peer.Origin(), "peer-large", kKey);
  // The peer still sends a reply in its answer, so the empty Reply checked below shows that the
  // disabled field is removed from what the model returned.
  save.Config.Features.Reply = false;
  ASSERT_FALSE(stack->object.Save(save).Error);

  const std::string id = NewUUID();
  AnalysisResult result = stack->object.Analyze(Request(id, 2));
  ASSERT_FALSE(result.Error) << result.Error->Code;
  const assistant::Analysis& a = *result.Data;
  EXPECT_EQ(a.Summary, "预算邮件，周五前答复。");
  EXPECT_EQ(a.Highlights, (std::vector<std::string>{"预算上调 5%", "需要财务确认"}));
  EXPECT_EQ(a.Tasks, std::vector<std::string>{"周五前回复"});
  EXPECT_EQ(a.Reply, "");
  EXPECT_EQ(a.Model, "peer-large");
  EXPECT_TRUE(a.Truncated);
  EXPECT_TRUE(ParseRFC3339(a.GeneratedAt)) << a.GeneratedAt;

  // Partials under the operation's event name, each growing from the last,
  // never with the disabled reply or a time.
  auto events = stack->desktop.Events();
  // Several events prove that the answer was passed on in pieces and not once at the end.
  ASSERT_GE(events.size(), 3U);
  std::string previous;
  for (const auto& [name, partial] : events) {
    EXPECT_EQ(name, "assistant:stream:" + id);
    std::string summary = partial["summary"];
    // rfind at position 0 is a prefix test. The first round compares with an empty string and
    // passes; later pieces that only add tasks or highlights leave the summary equal, which passes
    // too.
    EXPECT_EQ(summary.rfind(previous, 0), 0U) << summary;
    previous = summary;
    EXPECT_EQ(partial["reply"], "");
    EXPECT_EQ(partial["generatedAt"], "");
    EXPECT_EQ(partial["model"], "peer-large");
    EXPECT_EQ(partial["truncated"], true);
  }
  EXPECT_EQ(previous, a.Summary);

  // Exactly one request, as the chat-completion protocol has it.
  auto seen = peer.Requests();
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(seen[0].path, "/chat/completions");
  EXPECT_EQ(seen[0].headers.find("Authorization")->second, "Bearer " + kKey);
  EXPECT_EQ(seen[0].headers.find("Content-Type")->second, "application/json");
  EXPECT_EQ(seen[0].headers.find("Accept")->second, "application/json, text/event-stream");
  json body = json::parse(seen[0].body);
  std::vector<std::string> keys;
  // ordered_json keeps keys in the order of the text, so this list checks the order on the wire
  // and that no further field is sent.
  for (const auto& item : body.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "messages", "max_tokens", "stream"}));
  EXPECT_EQ(body["max_tokens"], 4096);
  EXPECT_EQ(body["stream"], true);
  ASSERT_EQ(body["messages"].size(), 2U);
  EXPECT_EQ(body["messages"][0]["role"], "system");
  EXPECT_EQ(body["messages"][0]["content"], std::string(ai::kAnalysisPrompt));
  EXPECT_EQ(body["messages"][1]["role"], "user");
  // The user message is itself a JSON document carried as a string, hence the second parse.
  json input = json::parse(body["messages"][1]["content"].get<std::string>());
  // "Start." and the blank line take 6 + 2 = 8 characters, which leaves 15,992 of the 20,000 b's
  // within the 16,000. The configuration goes along with the custom name and base URL blanked,
  // although both were saved with values, and with the key reduced to hasKey. The style was never
  // set, so "balanced" is the default.
  json expected = {
      {"subject", "Q3 budget"},
      {"sender", "Bob Finance"},
      {"address", "bob@example.net"},
      {"receivedAt", "2026-12-01T09:30:00Z"},
      {"body", "Start.\n\n" + std::string(16000 - 8, 'b')},
      {"language", "zh-CN"},
      {"config",
       {{"provider", "custom"},
        {"customName", ""},
        {"baseUrl", ""},
        {"model", "peer-large"},
        {"features", {{"summary", true}, {"highlights", true}, {"tasks", true}, {"reply", false}}},
        {"style", "balanced"},
        {"hasKey", true}}}};
  EXPECT_EQ(input, expected);

  // The cache answers without a request, until the configuration changes.
  AnalysisResult cached = stack->object.Cached(Request(NewUUID(), 2));
  ASSERT_FALSE(cached.Error);
  ASSERT_TRUE(cached.Data);
  // The lookup used a new operation ID and still found the result, so the ID is no part of what
  // the cache matches on.
  EXPECT_EQ(*cached.Data, a);
  EXPECT_EQ(peer.Requests().size(), 1U);
  // The endpoint is unchanged, so the save may leave the key out and the stored one stays in use.
  save.APIKey.clear();
  save.Config.Style = "detailed";
  ASSERT_FALSE(stack->object.Save(save).Error);
  cached = stack->object.Cached(Request(NewUUID(), 2));
  ASSERT_FALSE(cached.Error);
  // A miss is neither an error nor a result. The message is the same; the changed style alone
  // makes the earlier analysis unfit.
  EXPECT_FALSE(cached.Data);
  EXPECT_EQ(peer.Requests().size(), 1U);
}

// Gathers everything the object returns or emits in one full round and searches it for the key,
// then does the same with the database files.
TEST_F(AssistantObject, TheKeyStaysInTheSecretService) {
  ChatPeer peer;
  peer.SetText(kAnswer);
  std::vector<std::string> answers;
  AssistantConfigResult saved = stack->object.Save(Custom(peer.Origin(), "peer-large", kKey));
  ASSERT_FALSE(saved.Error);
  // The page learns that a key exists through this flag, never through the key's own text.
  EXPECT_TRUE(saved.Data.HasKey);
  answers.push_back(ToJsonText(saved));
  answers.push_back(ToJsonText(stack->object.Settings()));
  answers.push_back(ToJsonText(stack->object.Analyze(Request(NewUUID()))));
  answers.push_back(ToJsonText(stack->object.Cached(Request(NewUUID()))));
  for (const auto& [name, payload] : stack->desktop.Events()) answers.push_back(payload.dump());
  for (const std::string& answer : answers) EXPECT_EQ(answer.find(kKey), std::string::npos);
  // Analyze made the one request; Cached was answered from the store.
  ASSERT_EQ(peer.Requests().size(), 1U);
  EXPECT_EQ(peer.Requests()[0].headers.find("Authorization")->second, "Bearer " + kKey);

  // The database row carries a reference, and the vault turns that reference back into the key.
  std::string ref = store->AIConfig(ctx)->CredentialRef;
  EXPECT_EQ(*vaults.assistantKey->Get(ctx, ref), kKey);
  EXPECT_EQ(DatabaseBytes().find(kKey), std::string::npos);

  // Another endpoint without its own key: nothing is sent anywhere.
  ChatPeer other;
  // Same provider and model as saved, but another origin and an empty key. Falling back to the
  // stored key here would hand it to a different server.
  assistant::ConnectionRequest elsewhere{NewUUID(),      "custom",     "Peer",
                                         other.Origin(), "peer-large", ""};
  ExpectFailure(stack->object.Save(Custom(other.Origin(), "peer-large")).Error,
                "AI_NOT_CONFIGURED");
  ExpectFailure(stack->object.TestConnection(elsewhere).Error, "AI_NOT_CONFIGURED");
  ExpectFailure(stack->object.Models(elsewhere).Error, "AI_NOT_CONFIGURED");
  EXPECT_TRUE(other.Requests().empty());
  EXPECT_EQ(peer.Requests().size(), 1U);
  // The refused save left the earlier configuration's credential reference in place.
  EXPECT_EQ(store->AIConfig(ctx)->CredentialRef, ref);
}

// The model ID selects how the peer behaves, so each row is a save with another model followed by
// one analysis.
TEST_F(AssistantObject, StatusesAndStreamFaultsCacheNothing) {
  ChatPeer peer;
  ASSERT_FALSE(stack->object.Save(Custom(peer.Origin(), "peer-large", kKey)).Error);
  struct Case {
    std::string model;
    std::string text;  // the answer streamed, for the scenarios that stream one
    std::string code;
  };
  // A 302 counts as a network failure because redirects are not followed. "no-stop" and "length"
  // stream a complete, valid answer and are still refused, since the stream did not end as a
  // finished one. An extra field, a null list or plain prose also makes an answer invalid as a
  // whole; nothing is taken from its good parts.
  const std::vector<Case> cases = {
      {"status-400", "", "AI_MODEL"},
      {"status-401", "", "AI_AUTH"},
      {"status-402", "", "AI_BALANCE"},
      {"status-403", "", "AI_AUTH"},
      {"status-404", "", "AI_MODEL"},
      {"status-422", "", "AI_MODEL"},
      {"status-429", "", "AI_RATE_LIMIT"},
      {"status-500", "", "AI_NETWORK"},
      {"status-302", "", "AI_NETWORK"},
      {"no-stop", kAnswer, "AI_RESPONSE"},
      {"length", kAnswer, "AI_RESPONSE"},
      {"peer-large", R"({"summary":"s","highlights":[],"tasks":[],"reply":"","mood":"ok"})",
       "AI_RESPONSE"},
      {"peer-large", R"({"summary":"s","highlights":null,"tasks":[],"reply":""})", "AI_RESPONSE"},
      {"peer-large", "Sure! Here is the summary.", "AI_RESPONSE"},
      {"oversized-line", "", "AI_NETWORK"},
  };
  for (const Case& c : cases) {
    std::string label = c.model + " " + c.text;
    if (!c.text.empty()) peer.SetText(c.text);
    // Only the model changes between rows, so the key from the first save is used throughout.
    ASSERT_FALSE(stack->object.Save(Custom(peer.Origin(), c.model)).Error) << label;
    // Requests add up over the rows, so each row measures its own increase.
    std::size_t before = peer.Requests().size();
    AnalysisResult result = stack->object.Analyze(Request(NewUUID()));
    ExpectFailure(result.Error, c.code, label);
    json answer = json::parse(ToJsonText(result));
    // On failure the page still gets a data object of the usual shape, with an empty summary
    // beside the error.
    EXPECT_EQ(answer["data"]["summary"], "") << answer.dump();
    EXPECT_EQ(peer.Requests().size(), before + 1) << label << ": one request, none followed";
    AnalysisResult cached = stack->object.Cached(Request(NewUUID()));
    EXPECT_FALSE(cached.Error) << label;
    EXPECT_FALSE(cached.Data) << label;
  }
  // "mood" occurs only in the refused answer, so finding it on disk would mean that a rejected
  // response had been written.
  EXPECT_EQ(DatabaseBytes().find("\"mood\""), std::string::npos);
}

TEST_F(AssistantObject, CancellationsBusyTimeoutAndNetworkFailure) {
  ChatPeer peer;
  ASSERT_FALSE(stack->object.Save(Custom(peer.Origin(), "stall", kKey)).Error);

  // Two stalled analyses run; a third operation of any kind is refused.
  const std::string first = NewUUID();
  const std::string second = NewUUID();
  // Each result is written by its own thread and read only after that thread is joined, so no lock
  // is needed.
  AnalysisResult firstResult;
  AnalysisResult secondResult;
  std::thread a([&] { firstResult = stack->object.Analyze(Request(first)); });
  std::thread b([&] { secondResult = stack->object.Analyze(Request(second)); });
  // Both are streaming: each has had its first piece as a partial.
  auto streaming = [&](const std::string& id) {
    for (const auto& [name, partial] : stack->desktop.Events()) {
      if (name == "assistant:stream:" + id) return true;
    }
    return false;
  };
  // Both places must be taken before the third call is made; started too early, that call could
  // itself be admitted and stall.
  ASSERT_TRUE(WaitFor([&] { return streaming(first) && streaming(second); }));
  ExpectFailure(stack->object.Analyze(Request(NewUUID())).Error, "AI_BUSY");
  assistant::ConnectionRequest test{NewUUID(), "custom", "Peer", peer.Origin(), "stall", ""};
  ExpectFailure(stack->object.TestConnection(test).Error, "AI_BUSY");
  // The two refused operations were turned away before anything was sent.
  EXPECT_EQ(peer.Requests().size(), 2U);
  // Cancel reports only that the cancellation was accepted. The outcome comes from the blocked
  // Analyze call, which returns CANCELED.
  EXPECT_FALSE(stack->object.Cancel(first).Error);
  a.join();
  ExpectFailure(firstResult.Error, "CANCELED");
  // The peer notices the closed connection in its own time, hence the wait. The count is exactly 1
  // because the second analysis is still open.
  EXPECT_TRUE(WaitFor([&] { return peer.HangUps() == 1; })) << "the connection is closed";
  EXPECT_FALSE(stack->object.Cancel(second).Error);
  b.join();
  ExpectFailure(secondResult.Error, "CANCELED");

  // A cancellation that arrives first: that operation sends nothing, once.
  const std::string early = NewUUID();
  EXPECT_FALSE(stack->object.Cancel(early).Error);
  // The early cancellation is used up by this call. The last check of this test runs the same ID
  // again and gets as far as the network.
  ExpectFailure(stack->object.Analyze(Request(early)).Error, "CANCELED");
  EXPECT_EQ(peer.Requests().size(), 2U);
  ExpectFailure(stack->object.Cancel("not-a-uuid").Error, "AI_INVALID");
  ExpectFailure(stack->object.Analyze(Request("not-a-uuid")).Error, "AI_INVALID");

  // The operation's deadline, shortened here, against a closed port.
  Stack hurried(store, vaults.assistantKey, Env({}),
                AssistantLimits{.operation = std::chrono::milliseconds(400)});
  // This stack shares the store, so it picks up the saved "stall" model, and its 400 ms limit ends
  // the wait. The stack of the fixture keeps its normal limits.
  ExpectFailure(hurried.object.Analyze(Request(NewUUID())).Error, "AI_TIMEOUT");
  int closedPort = 0;
  {
    // The peer takes a free port and gives it up at the end of the block, which leaves a port
    // number where nobody listens.
    ChatPeer gone(false);
    closedPort = gone.port();
  }
  ASSERT_FALSE(
      stack->object
          .Save(Custom("http://127.0.0.1:" + std::to_string(closedPort), "peer-large", kKey))
          .Error);
  ExpectFailure(stack->object.Analyze(Request(NewUUID())).Error, "AI_NETWORK");
  // Nothing stayed registered.
  ExpectFailure(stack->object.Analyze(Request(early)).Error, "AI_NETWORK");
}

// Checks which endpoints are accepted and which way their traffic goes, first without a proxy and
// then with one.
TEST_F(AssistantObject, EndpointsAndTheProxy) {
  ChatPeer tls;
  ChatPeer plain(false);
  // The key travels in the request itself, so a connection can be tested before any configuration
  // is saved.
  auto test = [&](const std::string& base) {
    assistant::ConnectionRequest r{NewUUID(), "custom", "Peer", base, "peer-large", kKey};
    return stack->object.TestConnection(r).Error;
  };
  EXPECT_FALSE(test(tls.Origin()));
  EXPECT_FALSE(test(plain.Origin()));
  EXPECT_EQ(tls.Requests().size(), 1U);
  EXPECT_EQ(plain.Requests().size(), 1U);
  assistant::ConnectionRequest models{NewUUID(), "custom", "Peer", plain.Origin(), "", kKey};
  AssistantModelsResult listed = stack->object.Models(models);
  ASSERT_FALSE(listed.Error);
  EXPECT_EQ(*listed.Data, (std::vector<std::string>{"peer-large", "peer-small"}));

  const std::string remote = "http://api.example.com:" + std::to_string(plain.port());
  ExpectFailure(test(remote), "AI_INVALID");
  ExpectFailure(stack->object.Save(Custom(remote, "peer-large", kKey)).Error, "AI_INVALID");
  // One connection test and one model list make 2; the plain-HTTP address outside loopback was
  // refused without a request.
  EXPECT_EQ(plain.Requests().size(), 2U);

  // The proxy of the environment carries https to a name only it resolves,
  // never the loopback services.
  std::string name = "chat.example.com:" + std::to_string(tls.port());
  testsupport::ConnectProxy proxy({{name, tls.port()}});
  Stack proxied(store, vaults.assistantKey,
                Env({{"HTTPS_PROXY", proxy.URL()}, {"HTTP_PROXY", proxy.URL()}}));
  tls.SetText(kAnswer);
  ASSERT_FALSE(proxied.object.Save(Custom("https://" + name, "peer-large", kKey)).Error);
  AnalysisResult viaProxy = proxied.object.Analyze(Request(NewUUID()));
  ASSERT_FALSE(viaProxy.Error) << viaProxy.Error->Code;
  EXPECT_EQ(proxy.Seen(), (std::vector<std::string>{"CONNECT " + name + " HTTP/1.1"}));
  // The first request was the direct test above, the second came through the proxy's tunnel.
  EXPECT_EQ(tls.Requests().size(), 2U);
  // A connection test expects this answer, and the peer would otherwise repeat the analysis set
  // above.
  tls.SetText(R"({"ok":true})");
  for (const std::string& base : {tls.Origin(), plain.Origin()}) {
    assistant::ConnectionRequest direct{NewUUID(), "custom", "Peer", base, "peer-large", kKey};
    EXPECT_FALSE(proxied.object.TestConnection(direct).Error) << base;
  }
  // Still the single CONNECT from the analysis: both loopback tests went direct, over HTTPS and
  // over HTTP.
  EXPECT_EQ(proxy.Seen().size(), 1U);
}

}  // namespace
}  // namespace quorvel::bridge
