/*
 * Runs a relay mailbox through import, receiving, reading, attachments and sending, with the
 * application's own services wired to the test relay. SetUp signs in and imports one mailbox; the
 * tests then add messages or faults to the peer and call the receiving, attachment or sending
 * side. Results are checked in the local store, where the page cursor is kept with the account,
 * and in the requests that the peer logged. The sending tests rely on the draft's identifier and
 * revision, which together form the key that marks a repeated delivery.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "adapters/credentials/custom_vault.h"
#include "adapters/credentials/vault.h"
#include "adapters/mime/address_list_parser.h"
#include "adapters/providers/imap/receiver.h"
#include "adapters/storage/sqlite/store.h"
#include "app/relay_mailboxes.h"
#include "app/relay_wiring.h"
#include "core/codes.h"
#include "integration/relay/relay_rig.h"
#include "modules/accounts/failure.h"
#include "modules/accounts/receive.h"
#include "modules/accounts/service.h"
#include "modules/attachments/service.h"
#include "modules/outgoing/errors.h"
#include "modules/relay/failure.h"
#include "modules/relay/send_router.h"

namespace quorvel::relay {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::RelayFault;
using testsupport::RelayFile;
using testsupport::RelayMessage;
using testsupport::RelayOp;

// Serves as both the candidate's identifier in the catalogue and the mailbox address in messages
// and sends.
constexpr const char* kBox = "box@example.com";

// A relay mailbox imported through the relay service and served through the
// account, attachment and outgoing services as start-up wires them, against
// the test relay.
class RelayMailboxTest : public RelayRig {
 protected:
  // The base SetUp comes first because it creates the data folder, the session files and the peer
  // used here.
  void SetUp() override {
    RelayRig::SetUp();
    auto opened = sqlite::Store::Open(ctx, (data / "mailbox.db").string(), "");
    ASSERT_TRUE(opened) << opened.error().Text();
    store = *opened;
    auto secrets = std::make_shared<credentials::SecretService>();
    auto passwords = std::make_shared<credentials::Vault>(secrets, "Quorvel/IMAP/");
    accountService =
        std::make_shared<accounts::Service>(store, passwords, std::make_shared<imap::Receiver>());
    // The relay is built over the account service and then attached to it, and the mailboxes need
    // the finished relay, so these steps cannot change places.
    relay = app::BuildRelay(files, store, accountService);
    accountService->AttachRemote(relay);
    mailboxes = app::BuildMailboxes(relay, store);
    accountService->AttachRemoteMail(mailboxes);
    receiving = std::make_shared<accounts::Receiving>(accountService);

    peer().AddAccount({.id = kBox, .provider = "quorvel", .email = kBox, .name = "Box"});
    auto catalog = relay->Login(ctx, Login());
    ASSERT_TRUE(catalog) << catalog.error().Text();
    ImportRequest request;
    // The import refers to the session that Login has just stored by its connection identifier.
    request.ConnectionID = catalog->ConnectionID;
    request.Password = kPassword;
    request.Accounts = {{kBox, "quorvel"}};
    auto imported = relay->Import(ctx, request);
    ASSERT_FALSE(imported.Error) << imported.Error.Text();
    ASSERT_EQ(imported.Items.size(), 1u);
    // The local account identifier is assigned by the import; Receive, Cursor and Key all depend
    // on it.
    account = imported.Items[0].Account.ID;
    ASSERT_FALSE(account.empty());
  }

  // Drops the services that work on the store before closing it. The store is null when SetUp
  // failed to open it.
  void TearDown() override {
    receiving.reset();
    accountService.reset();
    relay.reset();
    if (store) store->Close();
  }

  // Fills in only what the test left empty; a date of 0 counts as not set. Returns the relay's
  // identifier for the message, which Key turns into the local one.
  std::string Add(RelayMessage message) {
    if (message.mailboxAddress.empty()) message.mailboxAddress = kBox;
    if (message.senderAddress.empty()) message.senderAddress = "ann@example.com";
    if (message.date == 0) message.date = 1714552200000;
    return peer().AddMessage(std::move(message));
  }
  accounts::ReceiveOutcome Receive() { return receiving->Receive(ctx, account, {}); }
  // Reads the link without a check, so the account must have been imported.
  std::string Cursor() { return store->QuorvelLink(ctx, account)->Cursor; }
  // The local identifier of a message is the relay's with "remote-" in front.
  mail::MessageKey Key(const std::string& id) { return {account, "remote-" + id}; }

  std::shared_ptr<sqlite::Store> store;
  std::shared_ptr<accounts::Service> accountService;
  std::shared_ptr<Service> relay;
  std::shared_ptr<Mailboxes> mailboxes;
  std::shared_ptr<accounts::Receiving> receiving;
  std::string account;
};

TEST_F(RelayMailboxTest, PagesFollowTheCursor) {
  // With pages of 100, 130 messages take two receives: 100 with more to come, then 30 with none.
  for (int i = 0; i < 130; ++i) Add({.subject = "m" + std::to_string(i)});
  auto first = Receive();
  ASSERT_FALSE(first.Err) << first.Err.Text();
  EXPECT_EQ(first.Result, (accounts::ReceiveResult{100, true}));
  auto second = Receive();
  ASSERT_FALSE(second.Err) << second.Err.Text();
  EXPECT_EQ(second.Result, (accounts::ReceiveResult{30, false}));
  auto pages = peer().Requests(RelayOp::Page);
  ASSERT_EQ(pages.size(), 2u);
  // The first request has no cursor parameter, and the @ of the address is percent-encoded.
  EXPECT_EQ(pages[0].target, "/api/messages?folder=inbox&limit=100&mailbox=box%40example.com");
  EXPECT_EQ(pages[1].query.at("cursor"), "p100");
  EXPECT_EQ(pages[1].Header("Authorization").rfind("Bearer qvdat_", 0), 0u);
  // The stored cursor moves on after the last page too, so a later receive starts behind message
  // 130.
  EXPECT_EQ(Cursor(), "p130");
}

TEST_F(RelayMailboxTest, ABadPageKeepsWhatCameBeforeAndTheCursor) {
  const std::string kept = Add({.subject = "kept", .isStarred = false});
  ASSERT_FALSE(Receive().Err);
  ASSERT_EQ(Cursor(), "p1");
  // Starred and read here; the instance lists it unread again.
  ASSERT_TRUE(store->Update(ctx, {Key(kept), false, true, std::nullopt}));

  // A list entry without a star field, so nothing in these pages can change a local star.
  auto listed = [&](const std::string& id, const std::string& mailbox) {
    return json{{"id", id},       {"mailboxAddress", mailbox}, {"senderAddress", "a@example.com"},
                {"subject", "s"}, {"date", 1714552200000},     {"isRead", false}};
  };
  const std::string other = "16fd2706-8baf-433b-82eb-8c7fada847da";
  // In the first case the next cursor equals the stored p1 while more is promised, so following it
  // would ask for the same page again. In the second, the first entry differs from kBox only in
  // letter case and belongs to the mailbox; the entry after it belongs to another one.
  struct Case {
    const char* name;
    json answer;
  } cases[] = {
      {"a repeated cursor",
       {{"messages", {listed(kept, kBox)}}, {"page", {{"hasMore", true}, {"nextCursor", "p1"}}}}},
      {"a foreign mailbox",
       {{"messages", {listed(kept, "BOX@example.com"), listed(other, "else@example.com")}},
        {"page", {{"hasMore", true}, {"nextCursor", "p9"}}}}},
  };
  for (const auto& c : cases) {
    peer().SetFault(RelayOp::Page, {.body = c.answer.dump(), .times = 1});
    auto out = Receive();
    EXPECT_TRUE(out.Err.Is(kMessageInvalid)) << c.name << ": " << out.Err.Text();
    // The cursor must not advance to p9, or the next receive would skip the page that failed.
    EXPECT_EQ(Cursor(), "p1") << c.name;
  }
  auto stored = store->Get(ctx, Key(kept));
  ASSERT_TRUE(stored);
  // The star survives because the listing says nothing about it, while the listed isRead of false
  // replaces the local read state. That also shows that the entry before the bad one was applied.
  EXPECT_TRUE(stored->Starred);
  EXPECT_TRUE(stored->Unread);
  EXPECT_FALSE(store->Get(ctx, Key(other)));
}

TEST_F(RelayMailboxTest, OversizedFieldsAreClipped) {
  const std::string id =
      Add({.senderName = std::string(150, 'n'), .preview = std::string(300, 'p')});
  ASSERT_FALSE(Receive().Err);
  auto stored = store->Get(ctx, Key(id));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Sender, std::string(100, 'n'));
  EXPECT_EQ(stored->Preview, std::string(160, 'p'));
}

TEST_F(RelayMailboxTest, ReadsChangesReadStateAndFetchesFiles) {
  const std::string id = Add({.subject = "with file",
                              .text = "hello",
                              .html = "<p>hello</p>",
                              .attachments = {{.id = "f1", .filename = "a.txt", .bytes = "abc"}}});
  ASSERT_FALSE(Receive().Err);
  // Opens the message twice; the single Detail request below shows that the second time is
  // answered from the store.
  for (int i = 0; i < 2; ++i) {
    auto opened = accountService->RefreshContent(ctx, account, "remote-" + id);
    ASSERT_TRUE(opened) << opened.error().Text();
    EXPECT_EQ(opened->HTMLBody, "<p>hello</p>");
  }
  EXPECT_EQ(peer().Requests(RelayOp::Detail).size(), 1u);

  // The false is the new unread state, so the relay must now have the message as read.
  auto read = receiving->UpdateReadState(ctx, {Key(id), false, std::nullopt, std::nullopt});
  ASSERT_TRUE(read) << read.error().Text();
  EXPECT_TRUE(peer().Message(id)->isRead);

  // This local service hides the fixture's session files of the same name. Of its sources only the
  // store and the relay mailboxes are given, so the download has to go through the mailboxes.
  attachments::Service files(store, nullptr, nullptr, mailboxes);
  auto listed = files.List(ctx, Key(id));
  ASSERT_TRUE(listed) << listed.error().Text();
  ASSERT_EQ(listed->size(), 1u);
  auto content = files.Download(ctx, {Key(id), "f1"}, {});
  ASSERT_TRUE(content) << content.error().Text();
  EXPECT_EQ(content->Data, "abc");
}

// A fixed draft in which only the account and revision vary. The recipient has a display name so
// that a test can see it reduced to the bare address.
outgoing::Delivery Delivery(const std::string& account, int revision) {
  outgoing::Delivery d;
  d.Account.ID = account;
  d.Account.Provider = "quorvel";
  d.Draft.ID = "draft-2c1f3e0d-8f55-4a5e-9c0e-5a0e9d438f55";
  d.Draft.AccountID = account;
  d.Draft.Revision = revision;
  d.Draft.To = "Bob <bob@example.com>";
  d.Draft.Subject = "Hi";
  d.Draft.Body = "text";
  return d;
}

TEST_F(RelayMailboxTest, SendOutcomes) {
  // Statuses 403 and 429 are definite refusals and keep their own codes. Where the relay may have
  // taken the message (409, 502, a redirect, an unreadable answer, silence, or "queued") the
  // outcome is uncertain.
  struct Case {
    const char* name;
    std::string status;  // the send answer's status
    RelayFault fault;
    const char* code;  // the public code; empty when sent
  } cases[] = {
      {"sent", "sent", {}, ""},
      {"processing", "processing", {}, ""},
      {"queued", "queued", {}, "SEND_UNCERTAIN"},
      {"403", "sent", {.status = 403}, "QUORVEL_PERMISSION"},
      {"429", "sent", {.status = 429}, "QUORVEL_RATE_LIMIT"},
      {"409", "sent", {.status = 409}, "SEND_UNCERTAIN"},
      {"502", "sent", {.status = 502}, "SEND_UNCERTAIN"},
      {"redirect", "sent", {.status = 302}, "SEND_UNCERTAIN"},
      {"unreadable", "sent", {.body = "<html>"}, "SEND_UNCERTAIN"},
      {"time-out", "sent", {.stall = 3s}, "SEND_UNCERTAIN"},
  };
  // A new revision for each case gives each its own idempotency key, so the relay cannot take a
  // case for a repeat of an earlier one.
  int revision = 1;
  for (const auto& c : cases) {
    peer().SetSendStatus(c.status);
    // Clears what the case before left, so that its fault cannot answer this send.
    peer().ClearFaults();
    peer().SetFault(RelayOp::Send, c.fault);
    // The bound of 1 second is shorter than the 3 second stall, which is how the time-out case
    // runs out.
    auto [bounded, cancel] = WithTimeout(ctx, 1s);
    Error err = mailboxes->Send(bounded, Delivery(account, revision++));
    cancel();
    if (std::string(c.code).empty()) {
      EXPECT_FALSE(err) << c.name << ": " << err.Text();
      continue;
    }
    if (std::string(c.code) == "SEND_UNCERTAIN") {
      EXPECT_TRUE(err.Is(outgoing::kSendUncertain)) << c.name << ": " << err.Text();
    } else {
      // A definite refusal carries an account failure and must not also count as uncertain.
      auto failure = accounts::FailureOf(err);
      ASSERT_TRUE(failure) << c.name;
      EXPECT_EQ(failure->Code, c.code) << c.name;
      EXPECT_FALSE(err.Is(outgoing::kSendUncertain)) << c.name;
    }
  }
  peer().ClearFaults();
  // The first request is the "sent" case with revision 1, hence the key's ending "-1".
  auto sent = peer().Requests(RelayOp::Send).front().Json();
  EXPECT_EQ(sent, (json{{"mailboxAddress", kBox},
                        {"to", "bob@example.com"},
                        {"subject", "Hi"},
                        {"text", "text"},
                        {"idempotencyKey", "draft-2c1f3e0d-8f55-4a5e-9c0e-5a0e9d438f55-1"}}));
}

TEST_F(RelayMailboxTest, TheRouterSendsOneKeyForOneDelivery) {
  // Stands in for the ordinary sender and counts its calls, so a delivery routed the wrong way
  // would show.
  class Local final : public outgoing::Sender {
   public:
    Error Send(const Context&, const outgoing::Delivery&, std::string_view) override {
      ++sends;
      return {};
    }
    int sends = 0;
  };
  auto local = std::make_shared<Local>();
  SendRouter router(local, mailboxes);
  const auto delivery = Delivery(account, 4);
  EXPECT_FALSE(router.Send(ctx, delivery, ""));
  EXPECT_FALSE(router.Send(ctx, delivery, ""));
  auto requests = peer().Requests(RelayOp::Send);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Json()["idempotencyKey"], requests[1].Json()["idempotencyKey"]);
  // Two requests arrived with the same key, and the peer sent the message only once.
  EXPECT_EQ(peer().Sent().size(), 1u);
  // The account's provider is "quorvel", so neither send may reach the local sender.
  EXPECT_EQ(local->sends, 0);
}

}  // namespace
}  // namespace quorvel::relay
