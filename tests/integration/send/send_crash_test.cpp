// A sending process killed with SIGKILL in the middle of a send: a child runs
// the real store, the outgoing service and our SMTP client against the
// aiosmtpd peer behind a relay that holds the conversation at the chosen
// moment. After start-up recovery the draft is "uncertain" in its row and its
// projection, nothing can send or edit it again, and no server is contacted.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "integration/send/held_relay.h"
#include "integration/send/send_rig.h"
#include "support/process.h"
#include "support/smtp_peer.h"

namespace quorvel::outgoing {
namespace {

using nlohmann::ordered_json;
using smtp::testing::HeldRelay;
using smtp::testing::Hold;
using testing::Rig;

TEST(SendCrash, AKilledSendIsUncertainAfterRecoveryAndIsNeverSentAgain) {
  struct Case {
    const char* name;
    Hold hold;
    // Messages the real server has queued when the sender dies.
    std::size_t delivered;
  };
  const Case cases[] = {
      {"killed while the server's reply to the dot is on its way", Hold::kReplyToDot, 1},
      {"killed before the server greets", Hold::kBeforeGreeting, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto peer = testsupport::SmtpPeer::Start();
    HeldRelay relay(peer->plainPort(), c.hold);
    testsupport::TempDir data("quorvel-crash");
    ordered_json draft;
    {
      Rig before(data.path(), relay.port(), peer->user("alice").password);
      draft = before.Saved();
    }

    auto child = testsupport::ChildProcess::Start(
        {QUORVEL_SEND_CHILD, data.path().string(), Rig::RequestFor(draft).dump()}, {},
        data.path() / "child.log");
    ASSERT_TRUE(relay.WaitHeld(std::chrono::seconds(30)))
        << testsupport::ReadFile(data.path() / "child.log") << peer->Log();
    ::kill(child.pid(), SIGKILL);
    EXPECT_EQ(child.Wait(), 128 + SIGKILL) << testsupport::ReadFile(data.path() / "child.log");
    auto received = peer->WaitForReceived(c.delivered, std::chrono::seconds(5));
    ASSERT_EQ(received.size(), c.delivered) << peer->Log();
    const int relayed = relay.connections(), served = peer->Connections();
    EXPECT_EQ(relayed, 1);

    Rig after(data.path());
    EXPECT_EQ(after.Stored(draft), "uncertain");
    const auto projected = after.Projected(draft);
    EXPECT_EQ(projected.DeliveryState, "uncertain");
    EXPECT_EQ(projected.Folder, "drafts");
    auto loaded = after.Call("Load", {{"accountId", testing::kAccount}, {"id", draft["id"]}});
    ASSERT_TRUE(loaded["error"].is_null()) << loaded.dump();
    EXPECT_EQ(loaded["data"]["state"], "uncertain");
    EXPECT_EQ(loaded["data"]["revision"], draft["revision"].get<int>() + 1) << "as claimed";
    if (c.delivered == 1) {
      // What the server holds is this claim's message: the user can find it.
      const std::string messageID = loaded["data"]["messageId"];
      EXPECT_NE(received[0].data.find("Message-ID: " + messageID), std::string::npos)
          << received[0].data;
    }

    for (const auto& request : {Rig::RequestFor(loaded["data"]), Rig::RequestFor(draft)}) {
      auto again = after.Call("Send", request);
      EXPECT_EQ(again["error"]["code"], "DRAFT_CONFLICT") << again.dump();
      EXPECT_EQ(again["data"], loaded["data"]);
    }
    auto edited = loaded["data"];
    edited["body"] = "改过的正文";
    auto saved = after.Call("Save", edited);
    EXPECT_EQ(saved["error"]["code"], "DRAFT_CONFLICT") << saved.dump();
    EXPECT_EQ(saved["data"], loaded["data"]);

    EXPECT_EQ(after.Stored(draft), "uncertain");
    EXPECT_EQ(relay.connections(), relayed) << "no new connection";
    EXPECT_EQ(peer->Connections(), served);
    EXPECT_EQ(peer->Received().size(), c.delivered);
  }
}

}  // namespace
}  // namespace quorvel::outgoing
