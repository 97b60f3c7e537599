// `quorvel --serve` killed with SIGKILL while the submission server holds the
// terminating dot: a real data directory whose custom account was connected
// through AccountManager.Connect against Dovecot (its password pair in the
// protected folder, the key in the Secret Service), the page's Save and Send
// over the HTTP bridge, and aiosmtpd behind a relay that keeps back its reply
// to the dot. Restarted on the same data, the draft is "uncertain" and locked:
// nothing is sent again and no server is contacted.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>

#include "core/uuid.h"
#include "integration/send/held_relay.h"
#include "quorvel_process.h"
#include "support/dovecot_peer.h"
#include "support/secret_service_peer.h"
#include "support/smtp_peer.h"

namespace quorvel::testing {
namespace {

using nlohmann::json;

std::string Arguments(const json& argument) {
  return json::array({argument}).dump();
}

TEST(ProcessSendCrash, ASendKilledAtTheDotIsUncertainAfterTheRestart) {
  // First: the served processes inherit the bus address and the test CA.
  auto keyring = testsupport::SecretServicePeer::Start();
  auto dovecot = testsupport::DovecotPeer::Start();
  auto submission = testsupport::SmtpPeer::Start();
  smtp::testing::HeldRelay relay(submission->plainPort(), smtp::testing::Hold::kReplyToDot);
  TempDir tmp;
  const std::map<std::string, std::string> env = {{"APPDATA", tmp / "appdata"}};

  json key;
  int checked = 0;
  {
    QuorvelProcess q({"--serve"}, env, tmp.path());
    ASSERT_TRUE(q.WaitServing()) << q.Stderr();
    ASSERT_TRUE(q.WaitStarted()["error"].is_null()) << q.Stderr();
    const json connect = {{"operationId", NewUUID()},
                          {"provider", "custom"},
                          {"email", "alice@example.org"},
                          {"name", "Alice"},
                          {"secret", dovecot->user("alice").password},
                          {"smtpSecret", submission->user("alice").password},
                          {"custom",
                           {{"serviceName", "Work"},
                            {"protocol", "imap"},
                            {"incoming",
                             {{"host", "127.0.0.1"},
                              {"port", dovecot->imapsPort()},
                              {"security", "tls"},
                              {"username", "alice"}}},
                            {"outgoing",
                             {{"host", "127.0.0.1"},
                              {"port", relay.port()},
                              {"security", "tls"},
                              {"username", "alice"}}}}}};
    auto connected = q.Call("AccountManager", "Connect", Arguments(connect));
    ASSERT_TRUE(connected.body["error"].is_null()) << connected.body.dump() << q.Stderr();
    const std::string account = connected.body["data"]["id"];
    // Connecting a custom account tests its outgoing server once.
    checked = relay.connections();
    EXPECT_EQ(checked, 1);
    key = {{"accountId", account}, {"id", "draft-" + NewUUID()}};
    EXPECT_FALSE(std::filesystem::is_empty(tmp / "appdata/Quorvel/data/custom-accounts"));

    const json draft = {{"id", key["id"]},         {"accountId", account},  {"revision", 0},
                        {"to", "bob@example.com"}, {"subject", "季度报告"}, {"body", "正文"}};
    auto saved = q.Call("Outgoing", "Save", Arguments(draft));
    ASSERT_TRUE(saved.body["error"].is_null()) << saved.body.dump();
    const json request = {{"key", key}, {"revision", saved.body["data"]["revision"]}};
    auto sending = std::async(std::launch::async,
                              [&] { return q.Call("Outgoing", "Send", Arguments(request)); });
    const bool held = relay.WaitHeld(std::chrono::seconds(60));
    q.Signal(SIGKILL);
    EXPECT_EQ(q.Wait(), 128 + SIGKILL);
    EXPECT_EQ(sending.get().status, 0) << "a killed process answers nothing";
    ASSERT_TRUE(held) << q.Stderr() << submission->Log();
  }
  auto received = submission->WaitForReceived(1, std::chrono::seconds(5));
  ASSERT_EQ(received.size(), 1u) << "the server took the message before the kill";
  const int relayed = relay.connections(), served = submission->Connections();
  EXPECT_EQ(relayed, checked + 1);

  QuorvelProcess again({"--serve"}, env, tmp.path());
  ASSERT_TRUE(again.WaitServing()) << again.Stderr();
  ASSERT_TRUE(again.WaitStarted()["error"].is_null()) << again.Stderr();
  auto loaded = again.Call("Outgoing", "Load", Arguments(key)).body;
  ASSERT_TRUE(loaded["error"].is_null()) << loaded.dump();
  EXPECT_EQ(loaded["data"]["state"], "uncertain");
  const std::string messageID = loaded["data"]["messageId"];
  EXPECT_NE(received[0].data.find("Message-ID: " + messageID), std::string::npos);
  auto projected = again.Call("Mailbox", "Get", Arguments(key)).body;
  EXPECT_EQ(projected["data"]["deliveryState"], "uncertain") << projected.dump();
  EXPECT_EQ(projected["data"]["folder"], "drafts");

  auto sent = again.Call("Outgoing", "Send",
                         Arguments({{"key", key}, {"revision", loaded["data"]["revision"]}}));
  EXPECT_EQ(sent.body["error"]["code"], "DRAFT_CONFLICT") << sent.body.dump();
  EXPECT_EQ(sent.body["error"]["message"],
            "草稿已更新或正在发送，请关闭后从草稿箱重新打开；不会重复发送。");
  EXPECT_EQ(sent.body["data"], loaded["data"]);
  auto saved = again.Call("Outgoing", "Save", Arguments(loaded["data"]));
  EXPECT_EQ(saved.body["error"]["code"], "DRAFT_CONFLICT") << saved.body.dump();
  EXPECT_EQ(again.Call("Outgoing", "Load", Arguments(key)).body["data"], loaded["data"]);

  EXPECT_EQ(relay.connections(), relayed) << "no new connection";
  EXPECT_EQ(submission->Connections(), served);
  EXPECT_EQ(submission->Received().size(), 1u);
  again.Signal(SIGTERM);
  EXPECT_EQ(again.Wait(), 0);
  EXPECT_EQ(again.Stderr(), "");
}

}  // namespace
}  // namespace quorvel::testing
