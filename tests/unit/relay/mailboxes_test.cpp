/*
 * Tests relay mailboxes against a real SQLite store and a fake relay that returns scripted answers
 * and records the requests. The fixture creates one account and links it to a connection.
 * Receiving asks for a page, stores its messages as "remote-" plus the relay's identifier and
 * keeps the page cursor in the link row. Content, files, read state and replies then use that
 * stored identifier to address the relay's message. The later tests reach the same object through
 * the send router and the account service, which has to be given it first.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "adapters/mime/address_list_parser.h"
#include "adapters/storage/sqlite/store.h"
#include "core/codes.h"
#include "modules/accounts/receive.h"
#include "modules/accounts/service.h"
#include "modules/attachments/errors.h"
#include "modules/outgoing/errors.h"
#include "modules/relay/account_repository.h"
#include "modules/relay/remote.h"
#include "modules/relay/send_router.h"
#include "unit/accounts/fakes.h"
#include "unit/relay/relay_fakes.h"
#include "unit/store/store_fixture.h"

namespace quorvel::relay {
namespace {

using nlohmann::json;
using sqlite::testing::Raw;
using sqlite::testing::TempDir;
using testing::FakeConnections;

const std::string kAccount = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kConnection = "5a0e9d43-8f55-4a5e-9c0e-3c1f3e0d2b11";
const std::string kM1 = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
const std::string kM2 = "16fd2706-8baf-433b-82eb-8c7fada847da";
const std::string kM3 = "886313e1-3b8a-5372-9b90-0c9aee199e5d";
// Answers are scripted by method and path, so this must match the request exactly: the at sign is
// encoded as %40 and the first page has no cursor parameter.
const std::string kPage = "/api/messages?folder=inbox&limit=100&mailbox=box%40relay.example";

// A message as the relay lists it. isRead is false, so it is stored as unread.
json Remote(const std::string& id, const std::string& mailbox = "box@relay.example") {
  return {{"id", id},
          {"mailboxAddress", mailbox},
          {"senderName", "Ann"},
          {"senderAddress", "ann@example.com"},
          {"subject", "s " + id},
          {"preview", "p"},
          {"date", 1714552200000},
          {"isRead", false},
          {"isStarred", false}};
}

std::string PageOf(const std::vector<json>& messages, bool hasMore, const std::string& next) {
  return json{{"messages", messages}, {"page", {{"hasMore", hasMore}, {"nextCursor", next}}}}
      .dump();
}

// The fixture bears the same name as the class under test, which is therefore written
// relay::Mailboxes in here.
class Mailboxes : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = sqlite::Store::Open(ctx_, dir_.File("mailbox.db"), "");
    ASSERT_TRUE(opened);
    store_ = *opened;
    // A second connection to the same file, opened once the store has created the tables. It sets
    // up and inspects rows without going through the code under test.
    raw_ = std::make_unique<Raw>(dir_.File("mailbox.db"));
    raw_->Exec(
        "INSERT INTO accounts (id, provider, name, email, subtitle, status, credential_ref) "
        "VALUES ('" +
        kAccount +
        "', 'quorvel', 'Box', 'box@relay.example', '', "
        "'connected', '" +
        kAccount +
        "');"
        "INSERT INTO quorvel_links (account_id, connection_id, remote_id, provider) "
        "VALUES ('" +
        kAccount + "', '" + kConnection + "', 'box@relay.example', 'quorvel')");
    // Read after the insert, since the record is what each call on the mailboxes is given.
    record_ = *store_->AccountRecord(ctx_, kAccount);
    mailboxes_ = std::make_shared<relay::Mailboxes>(store_, relay_,
                                                    std::make_shared<mime::AddressListParser>());
  }

  // Runs one receive and, if asked, collects the identifiers in the order in which messages are
  // handed to the callback.
  accounts::ReceiveOutcome Receive(std::vector<std::string>* delivered = nullptr) {
    return mailboxes_->ReceiveRemote(ctx_, record_, [&](const accounts::Incoming& incoming) {
      if (delivered) delivered->push_back(incoming.Message.ID);
    });
  }
  std::string Cursor() {
    return raw_->Text("SELECT cursor FROM quorvel_links WHERE account_id = '" + kAccount + "'");
  }
  // Scripts the detail request for the message under its own identifier, so a detail with foreign
  // content has to be built with the identifier that will be asked for.
  void Detail(const json& message) {
    relay_->Set("GET", "/api/messages/" + message["id"].get<std::string>(),
                {json{{"message", message}}.dump()});
  }

  Context ctx_ = Context::Background();
  // Declared before the store and the raw connection, so it is destroyed after them and the
  // database is closed before its directory goes.
  TempDir dir_;
  std::shared_ptr<sqlite::Store> store_;
  std::unique_ptr<Raw> raw_;
  std::shared_ptr<FakeConnections> relay_ = std::make_shared<FakeConnections>();
  accounts::Record record_;
  std::shared_ptr<relay::Mailboxes> mailboxes_;
};

TEST_F(Mailboxes, PagesAdvanceTheCursorAndKeepLocalState) {
  relay_->Set("GET", kPage, {PageOf({Remote(kM1), Remote(kM2)}, true, "c1")});
  std::vector<std::string> delivered;
  auto out = Receive(&delivered);
  ASSERT_FALSE(out.Err) << out.Err.Text();
  // Two messages received, and more to come.
  EXPECT_EQ(out.Result, (accounts::ReceiveResult{2, true}));
  EXPECT_EQ(delivered, (std::vector<std::string>{"remote-" + kM1, "remote-" + kM2}));
  // The cursor is stored for the next receive, which must send it back as cursor=c1.
  EXPECT_EQ(Cursor(), "c1");
  EXPECT_NE(raw_->Text("SELECT last_synced_at FROM accounts"), "");
  // The token is the one of the linked connection, not one of the account.
  EXPECT_EQ(relay_->Calls().back().token, "qvdat_" + kConnection);

  // Starred and read locally, then listed again as unread: only the flag moves.
  raw_->Exec("UPDATE messages SET starred = 1, unread = 0 WHERE id = 'remote-" + kM1 + "'");
  // Page two lists the first message again, so the receive meets a row that already exists.
  relay_->Set("GET", "/api/messages?cursor=c1&folder=inbox&limit=100&mailbox=box%40relay.example",
              {PageOf({Remote(kM1)}, false, "")});
  out = Receive();
  ASSERT_FALSE(out.Err) << out.Err.Text();
  // A message that was already stored still counts as received.
  EXPECT_EQ(out.Result, (accounts::ReceiveResult{1, false}));
  auto m = store_->Get(ctx_, {kAccount, "remote-" + kM1});
  ASSERT_TRUE(m);
  // The star was set locally and the relay says false, so the local value wins. The read flag goes
  // the other way: it was cleared locally and follows the relay back to unread.
  EXPECT_TRUE(m->Starred);
  EXPECT_TRUE(m->Unread);
  // The last page clears the cursor, so the next receive starts again from the first page.
  EXPECT_EQ(Cursor(), "");
}

// A next cursor equal to the one sent would ask for the same page for ever, so that page is
// refused before its message is delivered. In the foreign-mailbox page, messages are taken one by
// one: the first is kept, the second stops the receive and the third is not reached.
TEST_F(Mailboxes, ABadPageKeepsEarlierMessagesAndTheCursor) {
  raw_->Exec("UPDATE quorvel_links SET cursor = 'c0'");
  const std::string page =
      "/api/messages?cursor=c0&folder=inbox&limit=100&mailbox=box%40relay.example";
  struct Case {
    const char* name;
    std::string answer;
    std::vector<std::string> delivered;
  } cases[] = {
      {"repeated cursor", PageOf({Remote(kM1)}, true, "c0"), {}},
      {"foreign mailbox",
       PageOf({Remote(kM1), Remote(kM2, "other@relay.example"), Remote(kM3)}, true, "c1"),
       {"remote-" + kM1}},
      {"date zero",
       PageOf({[] {
                auto m = Remote(kM2);
                m["date"] = 0;
                return m;
              }()},
              false, ""),
       {}},
  };
  for (const auto& c : cases) {
    relay_->Set("GET", page, {c.answer});
    std::vector<std::string> delivered;
    auto out = Receive(&delivered);
    EXPECT_TRUE(out.Err.Is(kMessageInvalid)) << c.name;
    EXPECT_EQ(delivered, c.delivered) << c.name;
    // With the cursor unchanged, the next receive asks for the same page again.
    EXPECT_EQ(Cursor(), "c0") << c.name;
  }
  // The messages stored before the refusal stay; nothing is rolled back.
  EXPECT_TRUE(store_->Get(ctx_, {kAccount, "remote-" + kM1}));
  EXPECT_FALSE(store_->Get(ctx_, {kAccount, "remote-" + kM3}));
}

// Each change breaks one condition of a usable link, and its undo restores it for the next case.
TEST_F(Mailboxes, LinkedAccountChecks) {
  struct Case {
    const char* name;
    std::string change, undo;
  } cases[] = {
      {"no link", "DELETE FROM quorvel_links",
       "INSERT INTO quorvel_links (account_id, connection_id, remote_id, provider) VALUES ('" +
           kAccount + "', '" + kConnection + "', 'box@relay.example', 'quorvel')"},
      {"link of another provider", "UPDATE quorvel_links SET provider = 'gmail'",
       "UPDATE quorvel_links SET provider = 'quorvel'"},
      {"disconnected", "UPDATE accounts SET status = 'disconnected'",
       "UPDATE accounts SET status = 'connected'"},
  };
  for (const auto& c : cases) {
    raw_->Exec(c.change);
    auto out = Receive();
    EXPECT_TRUE(out.Err.Is(kAccountDisconnected)) << c.name << ": " << out.Err.Text();
    raw_->Exec(c.undo);
  }
  // The refusals came from local data alone; no request went out.
  EXPECT_TRUE(relay_->Calls().empty());
  // A missing credential is reported under its own code, and also before a request is made.
  relay_->FailAuthorize(kCredentialUnavailable);
  EXPECT_TRUE(Receive().Err.Is(kCredentialUnavailable));
  EXPECT_TRUE(relay_->Calls().empty());
  // An empty error turns the failure off again, so the next check fails for its own reason.
  relay_->FailAuthorize({});
  accounts::Record other = record_;
  other.Account.ID = "not-a-uuid";
  EXPECT_TRUE(mailboxes_->ReceiveRemote(ctx_, other, {}).Err.Is(kAccountInvalid));
}

TEST_F(Mailboxes, ContentIsFetchedOnceAndReadStateWrittenBack) {
  relay_->Set("GET", kPage, {PageOf({Remote(kM1)}, false, "")});
  // Receiving first puts the message into the store; the listing has a preview but no body.
  ASSERT_FALSE(Receive().Err);
  auto detail = Remote(kM1);
  detail["text"] = "body text";
  detail["html"] = "<b>body</b>";
  detail["messageId"] = "<m1@example.com>";
  detail["replyTo"] = "desk@example.com";
  Detail(detail);
  const mail::MessageKey key{kAccount, "remote-" + kM1};
  // The first round fetches the detail, the second must be answered from the store.
  for (int i = 0; i < 2; ++i) {
    auto m = mailboxes_->RefreshRemote(ctx_, record_, key);
    ASSERT_TRUE(m) << m.error().Text();
    EXPECT_EQ(m->Body, std::vector<std::string>{"body text"});
    EXPECT_EQ(m->HTMLBody, "<b>body</b>");
    EXPECT_EQ(m->ReplyHeaders->ReplyTo, "desk@example.com");
  }
  EXPECT_EQ(relay_->Calls().size(), 2u);  // the page and one detail

  relay_->Set("PATCH", "/api/messages/" + kM1, {"{}"});
  ASSERT_FALSE(mailboxes_->SetRemoteUnread(ctx_, record_, key, false));
  // The meaning is inverted on the way out: unread false locally becomes isRead true, and no other
  // field is sent.
  EXPECT_EQ(json::parse(relay_->Calls().back().body), (json{{"isRead", true}}));

  // A detail of another message or mailbox is not this message.
  auto foreign = Remote(kM2, "other@relay.example");
  Detail(foreign);
  // The row is inserted directly, so the message is known locally and the refusal comes from the
  // detail, which names another mailbox.
  mail::Message stored;
  stored.AccountID = kAccount;
  stored.ID = "remote-" + kM2;
  stored.Folder = "inbox";
  raw_->InsertMessage(stored);
  auto refused = mailboxes_->RefreshRemote(ctx_, record_, {kAccount, "remote-" + kM2});
  EXPECT_TRUE(refused.error().Is(kMessageInvalid));
}

TEST_F(Mailboxes, Files) {
  relay_->Set("GET", kPage, {PageOf({Remote(kM1)}, false, "")});
  ASSERT_FALSE(Receive().Err);
  auto detail = Remote(kM1);
  detail["attachments"] = {
      {{"id", "f1"}, {"filename", "a:b.txt"}, {"contentType", "text/plain"}, {"size", 5}}};
  Detail(detail);
  const mail::MessageKey key{kAccount, "remote-" + kM1};
  auto files = mailboxes_->ListRemoteFiles(ctx_, key);
  ASSERT_TRUE(files) << files.error().Text();
  ASSERT_EQ(files->size(), 1u);
  // The colon in the name is replaced with an underscore. The file is listed as not cached, since
  // only its description has been fetched.
  EXPECT_EQ(files->front(), (attachments::File{"f1", "a_b.txt", "text/plain", 5, false, ""}));

  relay_->Set("GET", "/api/messages/" + kM1 + "/attachments/f1", {"hello"});
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  auto content = mailboxes_->FetchRemoteFile(
      ctx_, {key, "f1"}, files->front(),
      [&](std::int64_t current, std::int64_t total) { progress.emplace_back(current, total); });
  ASSERT_TRUE(content) << content.error().Text();
  EXPECT_EQ(content->Data, "hello");
  // Fetching turns the listed file into a cached one.
  EXPECT_TRUE(content->File.Cached);
  // Progress is reported once, with all 5 of the 5 bytes.
  EXPECT_EQ(progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{5, 5}}));

  attachments::File gone = files->front();
  gone.ID = "f2";
  // A file that the message does not have is unavailable. When the identifier in the request
  // differs from that of the file passed along, as in the next check, the request itself is
  // invalid.
  EXPECT_TRUE(mailboxes_->FetchRemoteFile(ctx_, {key, "f2"}, gone, {})
                  .error()
                  .Is(attachments::kAttachmentUnavailable));
  EXPECT_TRUE(mailboxes_->FetchRemoteFile(ctx_, {key, "f1"}, gone, {})
                  .error()
                  .Is(attachments::kAttachmentInvalid));

  // Too many files has a code of its own, apart from descriptions that are malformed. An
  // identifier may not begin with a hyphen, and a content type of 201 characters is too long.
  struct Case {
    const char* name;
    json files;
    const Code* want;
  } cases[] = {
      {"negative size", {{{"id", "f1"}, {"size", -1}}}, &attachments::kAttachmentInvalid},
      {"bad identifier", {{{"id", "-f"}, {"size", 1}}}, &attachments::kAttachmentInvalid},
      {"long type",
       {{{"id", "f1"}, {"size", 1}, {"contentType", std::string(201, 't')}}},
       &attachments::kAttachmentInvalid},
      {"101 files", json(std::vector<json>(101, {{"id", "f1"}})),
       &attachments::kAttachmentTooLarge},
  };
  for (const auto& c : cases) {
    // The same message is listed again with other attachments, so the answer has to come from the
    // relay's current detail and not from the earlier listing.
    detail["attachments"] = c.files;
    Detail(detail);
    EXPECT_TRUE(mailboxes_->ListRemoteFiles(ctx_, key).error().Is(*c.want)) << c.name;
  }
}

// A plain delivery that the relay accepts as it stands. The tests change one thing at a time, and
// the revision matters because it becomes part of the idempotency key.
outgoing::Delivery Delivery(const std::string& to, int revision = 3) {
  outgoing::Delivery d;
  d.Account.ID = kAccount;
  d.Account.Provider = "quorvel";
  d.Draft.ID = "draft-2c1f3e0d-8f55-4a5e-9c0e-5a0e9d438f55";
  d.Draft.AccountID = kAccount;
  d.Draft.Revision = revision;
  d.Draft.To = to;
  d.Draft.Subject = "Hi";
  d.Draft.Body = "text";
  return d;
}

TEST_F(Mailboxes, SendOutcomes) {
  const std::string ok = json{{"message", {{"id", kM3}, {"status", "sent"}}}}.dump();
  // Status 401, 403, 404 and 429 are clear refusals and come back unchanged. Where the relay may
  // already have taken the message, as after a 500, a broken connection or an answer that cannot
  // be understood, the result is "uncertain", so that nobody reports it as not sent. Of the
  // reported states, "sent" and "processing" count as accepted and "queued" does not.
  struct Case {
    const char* name;
    FakeConnections::Answer answer;
    const Code* want;  // null: accepted
    int status;        // the relay failure returned as it is
  } cases[] = {
      {"sent", {ok}, nullptr, 0},
      {"processing",
       {json{{"message", {{"id", kM3}, {"status", "processing"}}}}.dump()},
       nullptr,
       0},
      {"queued",
       {json{{"message", {{"id", kM3}, {"status", "queued"}}}}.dump()},
       &outgoing::kSendUncertain,
       0},
      {"id not a uuid",
       {json{{"message", {{"id", "x"}, {"status", "sent"}}}}.dump()},
       &outgoing::kSendUncertain,
       0},
      {"unreadable", {"<html>"}, &outgoing::kSendUncertain, 0},
      {"401", {"", 401}, nullptr, 401},
      {"403", {"", 403}, nullptr, 403},
      {"404", {"", 404}, nullptr, 404},
      {"429", {"", 429}, nullptr, 429},
      {"409", {"", 409}, &outgoing::kSendUncertain, 0},
      {"500", {"", 500}, &outgoing::kSendUncertain, 0},
      {"network", {"", 0, kConnectionFailed}, &outgoing::kSendUncertain, 0},
      {"deadline", {"", 0, DeadlineExceeded}, &outgoing::kSendUncertain, 0},
  };
  for (const auto& c : cases) {
    relay_->Set("POST", "/api/messages", c.answer);
    Error err = mailboxes_->Send(ctx_, Delivery("Bob <bob@example.com>, eve@example.com"));
    // Tested before want, because want is null in these rows too and would otherwise read as
    // accepted.
    if (c.status) {
      ASSERT_TRUE(err) << c.name;
      EXPECT_EQ(relay_->FailureStatus(err), c.status) << c.name;
      EXPECT_FALSE(err.Is(outgoing::kSendUncertain)) << c.name;
    } else if (c.want) {
      EXPECT_TRUE(err.Is(*c.want)) << c.name << ": " << err.Text();
    } else {
      EXPECT_FALSE(err) << c.name << ": " << err.Text();
    }
  }
  auto body = json::parse(relay_->Calls().back().body);
  EXPECT_EQ(body, (json{{"mailboxAddress", "box@relay.example"},
                        {"to", "bob@example.com, eve@example.com"},
                        {"subject", "Hi"},
                        {"text", "text"},
                        {"idempotencyKey", "draft-2c1f3e0d-8f55-4a5e-9c0e-5a0e9d438f55-3"}}));
}

// What the relay cannot carry, such as copies and files, is unsupported; what is wrong with the
// draft itself is invalid. A caller can thus tell the two apart.
TEST_F(Mailboxes, SendRefusalsBeforeAnyRequest) {
  struct Case {
    const char* name;
    void (*change)(outgoing::Delivery&);
    const Code* want;
  } cases[] = {
      {"copy", [](outgoing::Delivery& d) { d.Draft.CC = "c@example.com"; },
       &outgoing::kSendUnsupported},
      {"blind copy", [](outgoing::Delivery& d) { d.Draft.BCC = "c@example.com"; },
       &outgoing::kSendUnsupported},
      {"file", [](outgoing::Delivery& d) { d.Attachments.resize(1); }, &outgoing::kSendUnsupported},
      {"blank subject", [](outgoing::Delivery& d) { d.Draft.Subject = " \t"; },
       &outgoing::kOutgoingInvalid},
      {"long body", [](outgoing::Delivery& d) { d.Draft.Body = std::string(50001, 'b'); },
       &outgoing::kOutgoingInvalid},
      {"no recipient", [](outgoing::Delivery& d) { d.Draft.To = ""; }, &outgoing::kOutgoingInvalid},
      {"broken list", [](outgoing::Delivery& d) { d.Draft.To = "bob@"; },
       &outgoing::kOutgoingInvalid},
  };
  for (const auto& c : cases) {
    // The starting delivery is valid, so the single change is what causes the refusal.
    outgoing::Delivery d = Delivery("bob@example.com");
    c.change(d);
    EXPECT_TRUE(mailboxes_->Send(ctx_, d).Is(*c.want)) << c.name;
  }
  // Nothing was sent in any of the cases, so none of them can leave an uncertain outcome.
  EXPECT_TRUE(relay_->Calls().empty());
}

TEST_F(Mailboxes, RepliesGoToTheRepliedMessage) {
  auto replied = Remote(kM1);
  // Differs in case from the recipient below, so addresses have to be compared without regard to
  // case.
  replied["replyTo"] = "Desk@Example.com";
  Detail(replied);
  relay_->Set("POST", "/api/messages/" + kM1 + "/reply",
              {json{{"message", {{"id", kM3}, {"status", "sent"}}}}.dump()});
  outgoing::Delivery d = Delivery("desk@example.com");
  // The draft holds the local identifier; the "remote-" prefix has to come off before the relay's
  // path is built.
  d.Draft.ReplyID = "remote-" + kM1;
  EXPECT_FALSE(mailboxes_->Send(ctx_, d));
  EXPECT_EQ(relay_->Calls().back().path, "/api/messages/" + kM1 + "/reply");

  // A reply goes to the reply address and nobody else: one more recipient is refused, and so is
  // the sender's own address, because this message names a different replyTo.
  for (const char* to : {"desk@example.com, bob@example.com", "ann@example.com"}) {
    d.Draft.To = to;
    EXPECT_TRUE(mailboxes_->Send(ctx_, d).Is(outgoing::kSendUnsupported)) << to;
  }
}

// Stands for sending without the relay. It accepts each delivery and records the provider and the
// secret it was handed.
class LocalSender final : public outgoing::Sender {
 public:
  Error Send(const Context&, const outgoing::Delivery& delivery, std::string_view secret) override {
    seen.emplace_back(delivery.Account.Provider, std::string(secret));
    return {};
  }
  std::vector<std::pair<std::string, std::string>> seen;
};

// The provider of the account decides the route: "quorvel" goes to the relay mailboxes, and
// "gmail" goes to the local sender with its secret.
TEST_F(Mailboxes, RouterSendsTheSameKeyForTheSameDelivery) {
  auto local = std::make_shared<LocalSender>();
  SendRouter router(local, mailboxes_);
  relay_->Set("POST", "/api/messages", {"", 500});
  outgoing::Delivery d = Delivery("bob@example.com", 7);
  EXPECT_TRUE(router.Send(ctx_, d, "unused").Is(outgoing::kSendUncertain));
  // An uncertain delivery is sent again unchanged. With the same draft and revision the key is
  // equal, which lets the relay recognise the repeat.
  EXPECT_TRUE(router.Send(ctx_, d, "unused").Is(outgoing::kSendUncertain));
  auto calls = relay_->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(json::parse(calls[0].body)["idempotencyKey"],
            json::parse(calls[1].body)["idempotencyKey"]);
  // A failed relay delivery is not handed to the local sender instead, which could send it twice.
  EXPECT_TRUE(local->seen.empty());

  d.Account.Provider = "gmail";
  EXPECT_FALSE(router.Send(ctx_, d, "app-password"));
  EXPECT_EQ(local->seen,
            (std::vector<std::pair<std::string, std::string>>{{"gmail", "app-password"}}));
  // Still the two earlier requests, so the local delivery did not touch the relay.
  EXPECT_EQ(relay_->Calls().size(), 2u);
}

TEST_F(Mailboxes, AccountsNameTheirConnection) {
  const std::string second = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
  const std::string unlinked = "6ba7b810-9dad-41d1-80b4-00c04fd430c8";
  raw_->Exec(
      "INSERT INTO accounts (id, provider, name, email, subtitle, status) VALUES "
      "('" +
      second +
      "', 'quorvel', 'Two', 'two@relay.example', '', 'connected'), "
      "('" +
      unlinked +
      "', 'quorvel', 'Three', 'three@relay.example', '', 'connected');"
      "INSERT INTO quorvel_links (account_id, connection_id, remote_id, provider) "
      "VALUES ('" +
      second + "', '" + kConnection + "', 'two@relay.example', 'quorvel')");
  // An account of another provider, to show that it is listed unchanged beside the relay accounts.
  raw_->InsertAccount("a4f1c1c2-7f64-4e1a-9b8e-3d2f1a0b9c8d", "gmail");
  int lookups = 0;
  // The callback gives the origin for a connection. The store is passed twice because it serves
  // both as the accounts and as the links.
  AccountRepository accounts(store_, store_, [&](const Context&, std::string_view connection) {
    ++lookups;
    EXPECT_EQ(connection, kConnection);
    // An unreadable session leaves the origin empty but the account listed.
    return std::string();
  });
  auto listed = accounts.Accounts(ctx_);
  ASSERT_TRUE(listed) << listed.error().Text();
  ASSERT_EQ(listed->size(), 4u);
  // Two accounts share the connection, yet its origin is looked up once for the whole listing.
  EXPECT_EQ(lookups, 1);
  for (const auto& account : *listed) {
    const bool linked = account.ID == kAccount || account.ID == second;
    // The relay account without a link row is listed too, with no source, just like the gmail
    // account.
    EXPECT_EQ(account.SourceID, linked ? kConnection : "") << account.Email;
    EXPECT_EQ(account.SourceOrigin, "") << account.Email;
  }
}

TEST_F(Mailboxes, TheAccountServiceReachesRelayAccountsThroughIt) {
  auto service =
      std::make_shared<accounts::Service>(store_, std::make_shared<accounts::testing::FakeVault>(),
                                          std::make_shared<accounts::testing::FakeReceiver>());
  accounts::Receiving receiving(service);
  const mail::MessageKey key{kAccount, "remote-" + kM1};
  relay_->Set("GET", kPage, {PageOf({Remote(kM1)}, false, "")});
  // Until the relay mailboxes are attached, the service treats a relay account as disconnected and
  // makes no request.
  EXPECT_TRUE(receiving.Receive(ctx_, kAccount, {}).Err.Is(kAccountDisconnected));
  EXPECT_TRUE(service->RefreshContent(ctx_, kAccount, key.ID).error().Is(kAccountDisconnected));
  EXPECT_TRUE(relay_->Calls().empty());

  // The same service object is changed, so the receiving built on it earlier can now reach the
  // relay.
  service->AttachRemoteMail(mailboxes_);
  std::vector<std::string> received;
  auto out = receiving.Receive(ctx_, kAccount, [&](const accounts::Incoming& incoming) {
    received.push_back(incoming.Message.ID);
  });
  ASSERT_FALSE(out.Err) << out.Err.Text();
  EXPECT_EQ(received, std::vector<std::string>{key.ID});

  auto detail = Remote(kM1);
  detail["text"] = "hello";
  detail["messageId"] = "<m1@example.com>";
  Detail(detail);
  // The listing carried no Message-ID, so the source for a reply has to fetch the detail first.
  auto reply = service->ReplySource(ctx_, kAccount, key.ID);
  ASSERT_FALSE(reply.Err) << reply.Err.Text();
  EXPECT_EQ(reply.Message.ReplyHeaders->MessageID, "<m1@example.com>");
  EXPECT_EQ(service->RefreshContent(ctx_, kAccount, key.ID)->Body,
            std::vector<std::string>{"hello"});

  // The instance's flag first; the stored one only once it has taken it.
  relay_->Set("PATCH", "/api/messages/" + kM1, {"", 500});
  auto refused = receiving.UpdateReadState(ctx_, {key, false, std::nullopt, std::nullopt});
  EXPECT_TRUE(refused.error().Is(kReadStateSyncFailed));
  // The relay refused the change, so the stored flag is still unread and both sides agree.
  EXPECT_TRUE(store_->Get(ctx_, key)->Unread);
  relay_->Set("PATCH", "/api/messages/" + kM1, {"{}"});
  auto read = receiving.UpdateReadState(ctx_, {key, false, std::nullopt, std::nullopt});
  ASSERT_TRUE(read) << read.error().Text();
  EXPECT_FALSE(read->Unread);
  EXPECT_FALSE(store_->Get(ctx_, key)->Unread);

  // Once the account belongs to another provider, a "remote-" identifier no longer fits it, and
  // the request is refused as invalid.
  raw_->Exec("UPDATE accounts SET provider = 'gmail'");
  EXPECT_TRUE(service->RefreshContent(ctx_, kAccount, "remote-" + kM2).error().Is(kAccountInvalid));
}

}  // namespace
}  // namespace quorvel::relay
