// Sending through the Outgoing bound object over a real data directory (the
// store file, and the account's password in the protected folder whose key is
// in the Secret Service) with our SMTP client, against the aiosmtpd peer and
// scripted servers: every outcome recorded as what happened, a sent draft
// never sent twice, one transaction for two clicks, a third concurrent send
// busy, and shutdown waiting for a send that is under way.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>

#include "adapters/mime/parse.h"
#include "bridge/files.h"
#include "core/sync.h"
#include "integration/send/send_rig.h"
#include "modules/attachments/service.h"
#include "modules/outgoing/errors.h"
#include "support/scripted_server.h"
#include "support/smtp_peer.h"
#include "support/test_ca.h"

namespace quorvel::outgoing {
namespace {

using nlohmann::ordered_json;
using testing::kAccount;
using testing::Rig;
using testsupport::ScriptedPeer;
using testsupport::ScriptedServer;
using testsupport::SharedTestCA;
using testsupport::SmtpPeer;
using testsupport::SmtpPeerOptions;

// A submission server over implicit TLS that can hold each connection
// before its greeting until released, counts connections, DATA commands and
// terminating dots, and ends each message as `after` says.
enum class After { kAccept, kDropInBody, kDropAfterDot, kGarbageAfterDot, kSilentAfterDot };

// The script does not look at the commands before DATA: it gives one fixed reply for each line it
// reads. The counters are atomic because connection threads raise them while the test thread reads
// them.
class Scripted {
 public:
  explicit Scripted(After after, bool hold = false)
      : after_(after), hold_(hold), server_([this](ScriptedPeer& peer) { Run(peer); }) {}
  int port() const { return server_.port(); }
  void Release() { release_.Open(); }
  int connections() const { return connections_.load(); }
  int transactions() const { return transactions_.load(); }
  int dots() const { return dots_.load(); }

 private:
  void Run(ScriptedPeer& peer) {
    // Counted before the hold, so a test can see that a client has connected while its greeting is
    // still kept back.
    ++connections_;
    const auto& ca = SharedTestCA();
    if (!peer.StartTLS(ca.certFile, ca.keyFile)) return;
    if (hold_) (void)release_.Wait(Context::Background());
    peer.Send("220 scripted ESMTP\r\n");
    // The replies answer, in order, the greeting command, the login, the sender and the recipient.
    // The login has to fit on one line, as there is no further challenge.
    for (const char* reply : {"250-scripted\r\n250 AUTH PLAIN LOGIN\r\n", "235 2.7.0 ok\r\n",
                              "250 2.1.0 ok\r\n", "250 2.1.5 ok\r\n"}) {
      // An empty line means the client has gone; a blank line sent by it would still hold its line
      // ending.
      if (peer.ReadLine().empty()) return;
      peer.Send(reply);
    }
    if (peer.ReadLine().rfind("DATA", 0) != 0) return;
    ++transactions_;
    peer.Send("354 go ahead\r\n");
    if (after_ == After::kDropInBody) {
      // Takes three lines of the message and then drops the connection, well before the
      // terminating dot.
      for (int i = 0; i < 3; ++i) peer.ReadLine();
      return peer.Shutdown();
    }
    for (std::string line = peer.ReadLine(); line != ".\r\n"; line = peer.ReadLine()) {
      // Without this check a client that left in the middle of the body would keep the loop
      // running on empty reads.
      if (line.empty()) return;
    }
    // From here the server has the whole message, whatever the client gets to hear about it.
    ++dots_;
    switch (after_) {
      case After::kAccept:
        peer.Send("250 2.0.0 queued\r\n");
        break;
      case After::kDropAfterDot:
        return peer.Shutdown();
      case After::kGarbageAfterDot:
        peer.Send("this is no reply\r\n");
        break;
      // Reached by kSilentAfterDot, which sends nothing; kDropInBody has already returned above.
      default:
        break;
    }
    // Keeps the connection open until the client sends another line or leaves, so that it meets
    // the reply, or the silence, and not a closed connection.
    peer.ReadLine();
  }

  const After after_;
  const bool hold_;
  Gate release_;
  std::atomic<int> connections_{0}, transactions_{0}, dots_{0};
  // Declared last, so it is built after and destroyed before the gate and counters that its
  // threads use.
  ScriptedServer server_;
};

// Polls for at least 2000 × 5 ms = 10 seconds before giving up, then evaluates the condition once
// more, so it must be harmless to repeat. A failure here returns from this helper only; the
// calling test carries on.
void WaitUntil(const std::function<bool()>& condition) {
  for (int i = 0; i < 2000 && !condition(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(condition());
}

TEST(OutgoingSend, ASentDraftIsProjectedIntoSentAndNeverSentAgain) {
  auto peer = SmtpPeer::Start();
  Rig rig(peer->tlsPort(), peer->user("alice").password);
  auto draft = rig.Saved();
  auto sent = rig.Send(draft);
  ASSERT_TRUE(sent["error"].is_null()) << sent.dump() << peer->Log();
  EXPECT_EQ(sent["data"]["state"], "sent");
  // The send itself raises the revision, while `draft` still holds the state from before it.
  EXPECT_EQ(sent["data"]["revision"], 2);
  EXPECT_EQ(rig.Projected(draft).Folder, "sent");
  EXPECT_EQ(rig.Projected(draft).DeliveryState, "sent");
  auto received = peer->WaitForReceived(1, std::chrono::seconds(5));
  ASSERT_EQ(received.size(), 1u);
  // The identifier reported to the caller must be the one in the message that the server received.
  EXPECT_NE(received[0].data.find("Message-ID: " + sent["data"]["messageId"].get<std::string>()),
            std::string::npos)
      << received[0].data;

  const int connections = peer->Connections();
  // Repeats the send with the old draft. The answer is the recorded outcome, and the unchanged
  // connection count proves that the server was not contacted again.
  auto again = rig.Send(draft);
  EXPECT_TRUE(again["error"].is_null()) << again.dump();
  EXPECT_EQ(again["data"], sent["data"]);
  EXPECT_EQ(peer->Connections(), connections);
}

// A desktop whose file dialog picks the given files.
class PickingDesktop : public shell::Desktop {
 public:
  explicit PickingDesktop(std::vector<std::string> paths) : paths_(std::move(paths)) {}
  void Emit(std::string_view, std::string_view) override {}
  Error OpenURL(const std::string&) override { return shell::kUnsupported; }
  void Quit() override {}
  void SetTheme(shell::Theme) override {}
  Result<std::string> PickFolder(const Context&, const std::string&) override {
    return Error(shell::kUnsupported);
  }
  Result<std::string> SaveFile(const Context&, const std::string&, const std::string&) override {
    return Error(shell::kUnsupported);
  }
  // Returns the given paths whatever the arguments are; the other dialogs report that they are
  // unsupported.
  Result<std::vector<std::string>> OpenFiles(const Context&, const std::string&) override {
    return paths_;
  }

 private:
  std::vector<std::string> paths_;
};

TEST(OutgoingSend, PickedFilesTravelWithTheMessage) {
  auto peer = SmtpPeer::Start();
  Rig rig(peer->tlsPort(), peer->user("alice").password);
  std::string binary(300000, '\0');
  // Fills the file with varied bytes, zero and line-ending values among them. The i / 13 term
  // breaks the regular step of 7: index 12 gives 84, but index 13 gives 91 + 1 = 92.
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7 + i / 13);
  // The name is not ASCII, so it has to survive header encoding and decoding to match below.
  const std::string pdf = (rig.data / "季度报告.pdf").string();
  const std::string notes = (rig.data / "notes.txt").string();
  std::ofstream(pdf, std::ios::binary) << "%PDF-1.4\n" << binary;
  // A line that starts with a dot is doubled in SMTP and must arrive with a single one again. The
  // file's CRLF line endings must also come through unchanged.
  std::ofstream(notes, std::ios::binary) << "a line\r\n.leading dot\r\n";
  PickingDesktop desktop({pdf, notes});
  TaskGroup tasks{Context::Background()};
  bridge::Files files(tasks);
  auto attachmentService =
      std::make_shared<attachments::Service>(rig.store, nullptr, nullptr, nullptr);
  files.Ready(std::make_shared<bridge::FilesServices>(
      bridge::FilesServices{attachmentService, rig.store, rig.service, "", &desktop}));

  // The draft is saved first because Pick files the chosen attachments under its identifier.
  auto draft = rig.Saved();
  auto picked = files.Pick({kAccount, draft["id"].get<std::string>()});
  ASSERT_FALSE(picked.Error) << picked.Error->Code;
  ASSERT_EQ(picked.Data->size(), 2u);
  ordered_json ids = ordered_json::array();
  for (const auto& f : *picked.Data) ids.push_back(f.ID);
  // Picking alone does not change this copy of the draft: the new identifiers are put into it and
  // saved, and the send below uses the draft that Save returned.
  draft["attachmentIds"] = ids;
  auto saved = rig.Call("Save", draft);
  ASSERT_TRUE(saved["error"].is_null()) << saved.dump();
  auto sent = rig.Send(saved["data"]);
  ASSERT_TRUE(sent["error"].is_null()) << sent.dump() << peer->Log();

  auto received = peer->WaitForReceived(1, std::chrono::seconds(5));
  ASSERT_EQ(received.size(), 1u);
  // Parses the raw message as received, so names, bytes and order are checked after the whole
  // trip.
  auto carried = mime::ParseRawFiles(received[0].data);
  ASSERT_TRUE(carried) << carried.error().Text();
  ASSERT_EQ(carried->size(), 2u);
  EXPECT_EQ((*carried)[0].File.Name, "季度报告.pdf");
  EXPECT_EQ((*carried)[0].Data, "%PDF-1.4\n" + binary);
  EXPECT_EQ((*carried)[1].File.Name, "notes.txt");
  EXPECT_EQ((*carried)[1].Data, "a line\r\n.leading dot\r\n");
  // Ends the group's tasks while the file service and the desktop they may use still exist.
  tasks.Shutdown(std::chrono::seconds(10));
}

TEST(OutgoingSend, ARealServersRefusalsLeaveTheDraftFailedAndEditable) {
  struct Case {
    const char* name;
    SmtpPeerOptions options;
  };
  // The first case refuses the recipient, and the other two refuse the message after its data. The
  // temporary 451 is treated like the permanent 552, because in both the server has plainly said
  // no.
  const Case cases[] = {
      {"recipient refused", {false, "bob@", "", ""}},
      {"552 at the end of the data", {false, "", "552 5.3.4 Message too big", ""}},
      {"451 at the end of the data", {false, "", "451 4.3.0 Try again later", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server and data directory for each case, so the check for no received messages
    // concerns this case alone.
    auto peer = SmtpPeer::Start(c.options);
    Rig rig(peer->tlsPort(), peer->user("alice").password);
    auto draft = rig.Saved();
    auto outcome = rig.Send(draft);
    EXPECT_EQ(outcome["error"]["code"], "SEND_REJECTED") << outcome.dump();
    EXPECT_EQ(outcome["data"]["state"], "failed");
    EXPECT_EQ(rig.Stored(draft), "failed");
    EXPECT_EQ(rig.Projected(draft).DeliveryState, "failed");
    EXPECT_TRUE(peer->Received().empty());
    // Saves the draft as the failed send returned it, with its current revision. The edit clears
    // the message identifier, so the draft is no longer tied to the refused message.
    auto edited = rig.Call("Save", outcome["data"]);
    EXPECT_TRUE(edited["error"].is_null()) << edited.dump();
    EXPECT_EQ(edited["data"]["messageId"], "");
  }
}

TEST(OutgoingSend, UncertaintyStartsAtTheTerminatingDot) {
  struct Case {
    const char* name;
    After after;
    const char* code;
    const char* state;
  };
  // Before the dot the server cannot have accepted the message, so a dropped connection is a plain
  // failure. After the dot it may have done so, and a missing reply and an unreadable one count
  // the same.
  const Case cases[] = {
      {"drop while the body is written", After::kDropInBody, "CONNECTION_FAILED", "failed"},
      {"drop after the dot", After::kDropAfterDot, "SEND_UNCERTAIN", "uncertain"},
      {"lost reply after the dot", After::kGarbageAfterDot, "SEND_UNCERTAIN", "uncertain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted server(c.after);
    Rig rig(server.port(), "pw");
    auto draft = rig.Saved();
    if (c.after == After::kDropInBody) {
      // An attachment large enough that the drop cannot hide in socket
      // buffers.
      draft = rig.WithAttachment(draft, 8 << 20);
    }
    auto outcome = rig.Send(draft);
    EXPECT_EQ(outcome["error"]["code"], c.code) << outcome.dump();
    EXPECT_EQ(outcome["data"]["state"], c.state);
    // The outcome has to agree in three places: the answer to the caller, the stored draft and its
    // projection in the message list.
    EXPECT_EQ(rig.Stored(draft), c.state);
    EXPECT_EQ(rig.Projected(draft).DeliveryState, c.state);
  }
}

TEST(OutgoingSend, TheDeadlinePassingAfterTheDotIsUncertain) {
  Scripted server(After::kSilentAfterDot);
  Rig rig(server.port(), "pw");
  auto draft = rig.Saved();
  // The server answers everything up to the dot at once and then stays silent, so the 1500 ms run
  // out while the client waits for the last reply.
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(1500));
  // Calls the service directly, since this test has to pass a context with its own deadline.
  auto outcome = rig.service->Send(
      ctx, {{kAccount, draft["id"].get<std::string>()}, draft["revision"].get<std::int64_t>()});
  cancel();
  EXPECT_TRUE(outcome.Err.Is(kSendUncertain)) << outcome.Err.Text();
  EXPECT_EQ(rig.Stored(draft), "uncertain");
}

TEST(OutgoingSend, TwoClicksOnOneDraftMakeOneTransaction) {
  // The greeting is held, so the send that gets through cannot finish before Release.
  Scripted server(After::kAccept, true);
  Rig rig(server.port(), "pw");
  auto draft = rig.Saved();
  auto first = std::async(std::launch::async, [&] { return rig.Send(draft); });
  auto second = std::async(std::launch::async, [&] { return rig.Send(draft); });
  // One of them is refused while the other waits for the greeting.
  WaitUntil([&] {
    // A zero wait only asks whether the call has returned. With the greeting held, the one that
    // has returned must be the refused one.
    return first.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
           second.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
  server.Release();
  auto a = first.get(), b = second.get();
  // The two must differ: exactly one call has an error, whichever of them came first.
  EXPECT_NE(a["error"].is_null(), b["error"].is_null()) << a.dump() << b.dump();
  const auto& refused = a["error"].is_null() ? b : a;
  EXPECT_EQ(refused["error"]["code"], "DRAFT_CONFLICT");
  EXPECT_EQ(rig.Stored(draft), "sent");
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(server.transactions(), 1);
}

TEST(OutgoingSend, AThirdSendIsBusyWhileTwoAreStalled) {
  Scripted server(After::kAccept, true);
  Rig rig(server.port(), "pw");
  auto one = rig.Saved(), two = rig.Saved(), three = rig.Saved();
  auto first = std::async(std::launch::async, [&] { return rig.Send(one); });
  auto second = std::async(std::launch::async, [&] { return rig.Send(two); });
  // Both sends must be connected before the third starts, or it could take a free place instead of
  // being refused.
  WaitUntil([&] { return server.connections() == 2; });
  auto busy = rig.Send(three);
  EXPECT_EQ(busy["error"]["code"], "BUSY") << busy.dump();
  // The refusal comes before anything is recorded, so the third draft is unchanged and can be sent
  // later. The connection count at the end confirms that it never reached the server.
  EXPECT_EQ(rig.Stored(three), "draft");
  server.Release();
  EXPECT_TRUE(first.get()["error"].is_null());
  EXPECT_TRUE(second.get()["error"].is_null());
  EXPECT_EQ(server.connections(), 2);
}

TEST(OutgoingSend, ShutdownWaitsForASendAndRecordsWhatHappened) {
  Scripted server(After::kSilentAfterDot);
  Rig rig(server.port(), "pw");
  auto draft = rig.Saved();
  auto call = std::async(std::launch::async, [&] { return rig.Send(draft); });
  // One dot means the whole message is with the server and the client is waiting for a reply that
  // will not come, so a cancellation now has to leave the outcome uncertain.
  WaitUntil([&] { return server.dots() == 1; });
  // Cancels the application's token: the send ends and its outcome is on
  // disk before the group has ended.
  EXPECT_TRUE(rig.tasks.Shutdown(std::chrono::seconds(10)));
  // Read before the call's own result is collected, which shows that the state was stored by the
  // time Shutdown returned.
  EXPECT_EQ(rig.Stored(draft), "uncertain");
  auto outcome = call.get();
  EXPECT_EQ(outcome["error"]["code"], "SEND_UNCERTAIN") << outcome.dump();
  // Nothing starts after shutdown.
  EXPECT_EQ(rig.Send(draft)["error"]["code"], "CANCELED");
}

}  // namespace
}  // namespace quorvel::outgoing
