/*
 * Drives the chat-completion client directly against a loopback peer, with no store, vault or page
 * object in between. Each test builds a configuration and calls Models, Check or Complete, then
 * compares the returned error code with the requests the peer recorded. The model ID doubles as
 * the switch for the peer's behaviour, such as "status-401" or "stall". The client's environment
 * is passed in as a function, so proxy settings come from the test and not from the machine.
 */
#include "adapters/ai/client.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "modules/assistant/errors.h"
#include "support/chat_peer.h"
#include "support/connect_proxy.h"
#include "support/test_ca.h"

namespace quorvel::ai {
namespace {

using testsupport::ChatPeer;

const std::string kKey = "sk-test-key-0123456789";

assistant::Config Custom(const std::string& base, const std::string& model = "peer-large") {
  assistant::Config c;
  c.Provider = "custom";
  c.CustomName = "Peer";
  c.BaseURL = base;
  c.Model = model;
  return c;
}

// Only what a test puts here is in the client's environment.
Environment Env(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// With no argument the client sees an empty environment and so connects without a proxy.
ClientOptions Options(std::map<std::string, std::string> env = {}) {
  ClientOptions o;
  o.Env = Env(std::move(env));
  return o;
}

class AssistantClient : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::SharedTestCA(); }
  Context ctx = Context::Background();
};

TEST_F(AssistantClient, ModelsAreFilteredSortedAndUniqueWithTheHeaders) {
  ChatPeer peer;
  Client client(Options());
  // The base URL ends in a slash on purpose: the path below must still be "/models", without a
  // doubled slash.
  Result<std::vector<std::string>> models = client.Models(ctx, kKey, Custom(peer.Origin() + "/"));
  ASSERT_TRUE(models) << models.error().Text();
  EXPECT_EQ(*models, (std::vector<std::string>{"peer-large", "peer-small"}));
  auto seen = peer.Requests();
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/models");
  EXPECT_EQ(seen[0].headers.find("Authorization")->second, "Bearer " + kKey);
  EXPECT_EQ(seen[0].headers.find("Accept")->second, "application/json, text/event-stream");
  EXPECT_EQ(seen[0].headers.find("Content-Type")->second, "application/json");
}

TEST_F(AssistantClient, ModelListsThatAreRefused) {
  // 1,025 well-formed and distinct IDs, so the list can be refused only for its length.
  std::string many = R"({"data":[)";
  for (int i = 0; i < 1025; ++i)
    many += (i ? "," : "") + std::string(R"({"id":"m)") + std::to_string(i) + "\"}";
  many += "]}";
  // The list holds one valid model; the 262,144 characters of padding push the body past 256 KiB,
  // so its size is the reason for the refusal.
  std::string huge = R"({"data":[{"id":"m"}],"pad":")" + std::string(262144, 'p') + "\"}";
  struct Case {
    int status;
    std::string body;
    const Code* want;
  };
  // With status 200 the fault lies in the body and gives kResponse, as for an empty list or an ID
  // with a space. With an error status the body does not matter and the status decides.
  const Case cases[] = {
      {200, R"({"data":[]})", &assistant::kResponse},
      {200, R"({"data":[{"id":"bad id"}]})", &assistant::kResponse},
      {200, many, &assistant::kResponse},
      {200, huge, &assistant::kResponse},
      {200, "not json", &assistant::kResponse},
      {401, "{}", &assistant::kAuth},
      {500, "{}", &assistant::kNetwork},
  };
  ChatPeer peer;
  Client client(Options());
  for (const Case& c : cases) {
    peer.SetModels(c.status, c.body);
    Result<std::vector<std::string>> got = client.Models(ctx, kKey, Custom(peer.Origin()));
    // error() is read only once the result is known to hold no value. The label is cut to 40
    // characters to keep the large bodies out of the output.
    EXPECT_TRUE(!got && got.error().Is(*c.want)) << c.status << " " << c.body.substr(0, 40);
  }
}

TEST_F(AssistantClient, ConnectionTestSendsTheRequestBodyInOrder) {
  ChatPeer peer;
  Client client(Options());
  ASSERT_FALSE(client.Check(ctx, kKey, Custom(peer.Origin(), "peer-large")));
  auto seen = peer.Requests();
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/chat/completions");
  // Compared as text and not as parsed JSON, so the order of the fields and the escaping inside
  // the prompt count too.
  EXPECT_EQ(seen[0].body,
            R"({"model":"peer-large","messages":[{"role":"system","content":"Return only valid )"
            R"(JSON: {\"ok\":true}."},{"role":"user","content":"Connection test, no email )"
            R"(data."}],"max_tokens":32,"stream":true})");

  peer.SetText(R"({"ok":false})");
  // The answer is valid JSON that arrived completely, but ok is false, so the test of the
  // connection fails.
  EXPECT_TRUE(client.Check(ctx, kKey, Custom(peer.Origin())).Is(assistant::kResponse));
}

// The same mapping the page relies on, seen one layer lower as error codes and without any user
// text.
TEST_F(AssistantClient, StatusesAndStreamFaults) {
  struct Case {
    const char* model;
    const Code* want;
  };
  const Case cases[] = {
      {"status-400", &assistant::kModel},       {"status-401", &assistant::kAuth},
      {"status-402", &assistant::kBalance},     {"status-403", &assistant::kAuth},
      {"status-404", &assistant::kModel},       {"status-422", &assistant::kModel},
      {"status-429", &assistant::kRateLimit},   {"status-500", &assistant::kNetwork},
      {"status-302", &assistant::kNetwork},     {"no-stop", &assistant::kResponse},
      {"length", &assistant::kResponse},        {"bad-chunk", &assistant::kResponse},
      {"oversized-line", &assistant::kNetwork},
  };
  ChatPeer peer;
  Client client(Options());
  for (const Case& c : cases) {
    Error err = client.Check(ctx, kKey, Custom(peer.Origin(), c.model));
    EXPECT_TRUE(err.Is(*c.want)) << c.model << ": " << err.Text();
    // Error text can end up in front of a user or in a log, so the key must not appear in it.
    EXPECT_EQ(err.Text().find(kKey), std::string::npos) << c.model;
  }
  // The redirect was not followed.
  for (const auto& r : peer.Requests()) EXPECT_NE(r.path, "/elsewhere");
}

TEST_F(AssistantClient, PartialsGrowAndTheLastIsTheWholeText) {
  ChatPeer peer;
  std::string text =
      R"({"summary":"一封关于季度预算的邮件，需要在周五前回复。","highlights":[],"tasks":[],"reply":""})";
  peer.SetText(text);
  ClientOptions options = Options();
  // A zero interval turns off the spacing between partials, so short text still yields several of
  // them.
  options.PartialInterval = std::chrono::milliseconds(0);
  Client client(options);
  std::vector<std::string> partials;
  Result<std::string> got =
      client.Complete(ctx, kKey, Custom(peer.Origin()), "system", "user", 4096,
                      [&](const std::string& t) { partials.push_back(t); });
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, text);
  ASSERT_GE(partials.size(), 3U);
  for (std::size_t i = 1; i < partials.size(); ++i) {
    // Each partial repeats all text so far and is not just the new piece, so a receiver can
    // replace what it shows.
    EXPECT_EQ(partials[i].rfind(partials[i - 1], 0), 0U);
  }
  EXPECT_EQ(partials.back(), text);
}

TEST_F(AssistantClient, EndpointsOverHTTPSAndLoopbackHTTP) {
  ChatPeer plain(false);
  Client client(Options());
  EXPECT_FALSE(client.Check(ctx, kKey, Custom(plain.Origin() + "/")));
  std::string localhost = "http://localhost:" + std::to_string(plain.port());
  // The host name counts as loopback just as the numeric address does, so plain HTTP is accepted
  // for both.
  EXPECT_FALSE(client.Check(ctx, kKey, Custom(localhost)));
  EXPECT_EQ(plain.Requests().size(), 2U);

  assistant::Config remote = Custom("http://api.example.com:" + std::to_string(plain.port()));
  EXPECT_TRUE(client.Check(ctx, kKey, remote).Is(assistant::kInvalid));
  // The count stays at 2: the remote address was rejected before a connection was tried.
  EXPECT_EQ(plain.Requests().size(), 2U);
  // The address is one that worked above, so only the unknown provider can cause the refusal.
  assistant::Config unknown = Custom(plain.Origin());
  unknown.Provider = "elsewhere";
  EXPECT_TRUE(client.Models(ctx, kKey, unknown).error().Is(assistant::kInvalid));
}

TEST_F(AssistantClient, ProxyCarriesHTTPSButNeverLoopback) {
  ChatPeer peer;
  std::string name = "chat.example.com:" + std::to_string(peer.port());
  testsupport::ConnectProxy proxy({{name, peer.port()}});
  // One variable is in capitals and the other in lower case. Both point at the proxy, so a
  // loopback call that obeyed either would show up in Seen().
  Client client(Options({{"HTTPS_PROXY", proxy.URL()}, {"http_proxy", proxy.URL()}}));

  // Only the proxy knows this name.
  Error viaProxy = client.Check(ctx, kKey, Custom("https://" + name));
  ASSERT_FALSE(viaProxy) << viaProxy.Text();
  EXPECT_EQ(proxy.Seen(), (std::vector<std::string>{"CONNECT " + name + " HTTP/1.1"}));
  EXPECT_EQ(peer.Requests().size(), 1U);

  ChatPeer plain(false);
  EXPECT_FALSE(client.Check(ctx, kKey, Custom(peer.Origin())));
  EXPECT_FALSE(client.Check(ctx, kKey, Custom(plain.Origin())));
  // The HTTPS and the HTTP loopback calls both bypassed the proxy.
  EXPECT_EQ(proxy.Seen().size(), 1U);

  // The leading dot covers every host under example.com. The client then tries the name directly,
  // cannot reach it and reports a network failure, while the proxy sees nothing new.
  Client excluded(Options({{"HTTPS_PROXY", proxy.URL()}, {"NO_PROXY", ".example.com"}}));
  EXPECT_TRUE(excluded.Check(ctx, kKey, Custom("https://" + name)).Is(assistant::kNetwork));
  EXPECT_EQ(proxy.Seen().size(), 1U);
}

// A cancelled call, the caller's deadline, the client's own time limit and a refused connection
// must stay distinguishable, since each leads to a different message.
TEST_F(AssistantClient, CancelTimeoutAndNetworkFailureStayApart) {
  ChatPeer peer;
  Client client(Options());

  auto [cancelCtx, cancel] = WithCancel(ctx);
  // Cancelling only after the request has arrived makes sure that a running call is interrupted;
  // the extra 100 ms let the response begin.
  std::thread canceller([&] {
    while (peer.Requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel();
  });
  Error canceled = client.Check(cancelCtx, kKey, Custom(peer.Origin(), "stall"));
  canceller.join();
  EXPECT_TRUE(canceled.Is(Canceled)) << canceled.Text();
  // Waits up to about two seconds (200 rounds of 10 ms) for the peer to notice the closed
  // connection.
  for (int i = 0; i < 200 && peer.HangUps() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(peer.HangUps(), 1);

  auto [ended, endNow] = WithCancel(ctx);
  endNow();
  // A context that has already ended stops the call before it connects, so the peer's count stays
  // at 1.
  EXPECT_TRUE(client.Check(ended, kKey, Custom(peer.Origin())).Is(Canceled));
  EXPECT_EQ(peer.Requests().size(), 1U);

  auto [deadlineCtx, release] = WithTimeout(ctx, std::chrono::milliseconds(300));
  // The deadline belongs to the caller's context and comes back as DeadlineExceeded.
  EXPECT_TRUE(client.Check(deadlineCtx, kKey, Custom(peer.Origin(), "stall")).Is(DeadlineExceeded));
  release();

  ClientOptions shortLimit = Options();
  // The same 300 ms set as the client's own limit gives kNetwork instead, because the caller's
  // context has not expired.
  shortLimit.Timeout = std::chrono::milliseconds(300);
  Client limited(shortLimit);
  Error limit = limited.Check(ctx, kKey, Custom(peer.Origin(), "stall"));
  EXPECT_TRUE(limit.Is(assistant::kNetwork)) << limit.Text();
  EXPECT_FALSE(limit.Is(DeadlineExceeded));

  int closedPort = 0;
  {
    ChatPeer gone(false);
    closedPort = gone.port();
  }
  Error refused = client.Check(ctx, kKey, Custom("http://127.0.0.1:" + std::to_string(closedPort)));
  EXPECT_TRUE(refused.Is(assistant::kNetwork)) << refused.Text();
}

}  // namespace
}  // namespace quorvel::ai
