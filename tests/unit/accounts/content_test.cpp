/*
 * Runs RefreshContent and ReplySource of the account service against in-memory collaborators. The
 * fixture seeds one connected account, its secret, one stored message with an old body, and a
 * server answer with a fresh one. A test then alters the store, vault or server through the shared
 * pointers, calls the service, and checks the result together with the calls the doubles recorded.
 * Stores and receivers come with and without the optional content and header interfaces, so the
 * tests also pin what the service answers when a collaborator lacks one.
 */
#include "modules/accounts/content.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/codes.h"
#include "modules/accounts/failure.h"
#include "modules/accounts/service.h"
#include "unit/accounts/fakes.h"

namespace quorvel::accounts {
namespace {

using testing::FakeReceiver;
using testing::FakeRepository;
using testing::FakeVault;

// Has to be a well-formed UUID, because the service refuses other account identifiers with
// kAccountInvalid. ContentStore::Get finds messages for this account only.
constexpr const char* kAccount = "5b0c6a0e-2f7d-4c1a-9a5e-0d2d6f9b7c41";
// Reads as validity 7 and UID 42, the two numbers the fetch is expected to carry.
constexpr const char* kInbox = "inbox-7-42";

// Accounts as FakeRepository keeps them, messages by identifier.
class ContentStore : public FakeRepository,
                     public ContentRepository,
                     public ReplyHeadersRepository {
 public:
  // The read is counted before the lookup, so a count of 0 means the service never asked for a
  // message, not merely that none was found.
  Result<mail::Message> Get(const Context&, const mail::MessageKey& key) override {
    ++gets;
    auto it = messages.find(key.ID);
    if (key.AccountID != kAccount || it == messages.end()) return kNotFound;
    return it->second;
  }
  // Copies just the body and the content version, so anything else the server sent stays out of
  // the stored message. The identifier is recorded before `saveError` is checked, which makes a
  // refused save visible in `saved` too. An identifier that is not stored makes `at` throw.
  Error SaveContent(const Context&, std::string_view, std::string_view id,
                    const mail::Message& message) override {
    saved.emplace_back(id);
    if (saveError) return saveError;
    auto& stored = messages.at(std::string(id));
    stored.Body = message.Body;
    stored.ContentVersion = message.ContentVersion;
    return {};
  }
  // Writes to the same `saved` list as SaveContent, so an empty list means that neither kind of
  // save was tried. `saveError` has no effect here.
  Error SaveReplyHeaders(const Context&, std::string_view, std::string_view id,
                         const std::optional<mail::ReplyHeaders>& headers) override {
    saved.emplace_back(id);
    messages.at(std::string(id)).ReplyHeaders = headers;
    return {};
  }

  std::map<std::string, mail::Message> messages;
  std::vector<std::string> saved;
  Error saveError;
  int gets = 0;
};

// Only the account statements.
class PlainStore : public FakeRepository {};

// Counts what it is asked; answers with `message` or `fetchError`.
class ContentServer : public FakeReceiver, public ContentReceiver {
 public:
  // Records the request before it looks at `fetchError`, so a refused fetch still counts as one.
  Result<mail::Message> FetchContent(const Context&, const Profile& profile,
                                     std::string_view secret, std::uint32_t validity,
                                     std::uint32_t uid) override {
    fetches.push_back({profile.Provider, std::string(secret), validity, uid});
    if (fetchError) return fetchError;
    return message;
  }
  struct Fetch {
    std::string provider;
    std::string secret;
    std::uint32_t validity;
    std::uint32_t uid;
    // Lets a test compare the whole list of requests with one EXPECT_EQ.
    bool operator==(const Fetch&) const = default;
  };
  std::vector<Fetch> fetches;
  mail::Message message;
  Error fetchError;
};

// Offers both ways to get headers. `headerFetches` and the inherited `fetches` together show which
// one the service took.
class HeaderServer : public ContentServer, public ReplyHeaderReceiver {
 public:
  // Neither adds to `fetches` nor answers with `fetchError`; those belong to the full content
  // fetch.
  Result<mail::ReplyHeaders> FetchReplyHeaders(const Context&, const Profile&, std::string_view,
                                               std::uint32_t, std::uint32_t) override {
    ++headerFetches;
    return headers;
  }
  int headerFetches = 0;
  mail::ReplyHeaders headers{"<h@example.com>", "", std::nullopt};
};

Record Account(std::string provider = "gmail", std::string status = "connected") {
  Record record;
  record.Account.ID = kAccount;
  record.Account.Provider = std::move(provider);
  // Reads the provider from the record, since the parameter was moved from on the line before.
  record.Account.Email = record.Account.Provider == "naver" ? "me@naver.com" : "me@example.com";
  record.Account.Name = "Me";
  record.Account.Status = std::move(status);
  // The vault is keyed by this reference, which is why SetUp stores the secret under kAccount.
  record.CredentialRef = kAccount;
  return record;
}

// With the default version 0 a refresh goes to the server; with version 1 it is answered from the
// store.
mail::Message Stored(std::string id, std::int64_t version = 0) {
  mail::Message m;
  m.AccountID = kAccount;
  m.ID = std::move(id);
  m.Subject = "stored";
  m.Body = std::vector<std::string>{"old"};
  m.ContentVersion = version;
  return m;
}

class ContentTest : public ::testing::Test {
 public:
  // Fills whatever collaborators the pointers hold at the time, so a test may replace them and
  // call this again. It does not rebuild `service`.
  void SetUp() override {
    store->rows[kAccount] = Account();
    store->messages[kInbox] = Stored(kInbox);
    vault->secrets[kAccount] = "secret";
    server->message = Stored(kInbox, 1);
    server->message.Body = std::vector<std::string>{"fresh"};
    server->message.ReplyHeaders = mail::ReplyHeaders{"<c@example.com>", "", std::nullopt};
  }
  // Takes the vault from the fixture at the time of the call. A test that replaces the vault has
  // to do so before calling this.
  Service Make(std::shared_ptr<Repository> repository, std::shared_ptr<Receiver> receiver) {
    return Service(std::move(repository), vault, std::move(receiver));
  }

  std::shared_ptr<ContentStore> store = std::make_shared<ContentStore>();
  std::shared_ptr<FakeVault> vault = std::make_shared<FakeVault>();
  std::shared_ptr<ContentServer> server = std::make_shared<ContentServer>();
  // Must stay below the three pointers: members are initialised in the order of declaration, and
  // this one copies them. It keeps the objects it was given even if a test later replaces the
  // pointers.
  Service service{store, vault, server};
  Context ctx = Context::Background();
};

// Each row breaks one rule of the identifiers. 4294967296 is 2^32, one more than 32 bits can hold,
// and the last identifier is 8 characters of "inbox-7-" plus 73 digits, 81 in all.
TEST_F(ContentTest, RefreshRefusesIdentifiersBeforeReadingAnything) {
  const struct {
    const char* name;
    std::string account;
    std::string id;
  } cases[] = {
      {"account not a UUID", "account-1", kInbox},
      {"draft identifier", kAccount, "draft-1"},
      {"UID 0", kAccount, "inbox-7-0"},
      {"leading zero", kAccount, "inbox-07-42"},
      {"validity beyond 32 bits", kAccount, "inbox-4294967296-42"},
      {"missing UID", kAccount, "inbox-7"},
      {"81 characters", kAccount, "inbox-7-" + std::string(73, '1')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = service.RefreshContent(ctx, c.account, c.id);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(kAccountInvalid)) << got.error().Text();
  }
  // Checked once after the loop, as the count adds up over all rows.
  EXPECT_EQ(store->gets, 0);
}

TEST_F(ContentTest, RefreshOfCurrentContentFetchesNothing) {
  store->messages[kInbox].ContentVersion = 1;
  // A disconnected account would make a fetch fail, so success here shows that current content is
  // returned without needing the connection.
  store->rows[kAccount].Account.Status = "disconnected";
  auto got = service.RefreshContent(ctx, kAccount, kInbox);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->Body, Stored(kInbox).Body);
  EXPECT_TRUE(server->fetches.empty());
}

TEST_F(ContentTest, RefreshFetchesSavesAndReadsBack) {
  auto got = service.RefreshContent(ctx, kAccount, kInbox);
  ASSERT_TRUE(got) << got.error().Text();
  // The numbers come out of the identifier: "inbox-7-42" becomes validity 7 and UID 42, sent with
  // the secret from the vault.
  EXPECT_EQ(server->fetches, (std::vector<ContentServer::Fetch>{{"gmail", "secret", 7, 42}}));
  EXPECT_EQ(store->saved, std::vector<std::string>{kInbox});
  EXPECT_EQ(got->Body, std::vector<std::string>{"fresh"});
  EXPECT_EQ(got->Subject, "stored");
  // One read finds the stored version and a second one, after the save, supplies the returned
  // message.
  EXPECT_EQ(store->gets, 2);
}

TEST_F(ContentTest, RefreshFailuresLeaveTheStoredMessage) {
  const struct {
    const char* name;
    std::function<void(ContentTest&)> arrange;
    const Code* expected;
    // False where the failure has to come before the server is asked, true where the fetch itself
    // or the later save fails.
    bool fetched;
  } cases[] = {
      {"account disconnected",
       [](ContentTest& t) { t.store->rows[kAccount].Account.Status = "disconnected"; },
       &kAccountDisconnected, false},
      {"validity 0 outside naver",
       [](ContentTest& t) { t.store->messages["inbox-0-42"] = Stored("inbox-0-42"); },
       &kAccountInvalid, false},
      {"secret missing from the vault", [](ContentTest& t) { t.vault->secrets.clear(); },
       &kCredentialUnavailable, false},
      {"fetch refused", [](ContentTest& t) { t.server->fetchError = kAuthFailed; }, &kAuthFailed,
       true},
      {"save refused", [](ContentTest& t) { t.store->saveError = kInvalidArgument; },
       &kInvalidArgument, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row gets new collaborators, so that a change such as the emptied vault or a
    // disconnected account does not leak into the next row.
    store = std::make_shared<ContentStore>();
    vault = std::make_shared<FakeVault>();
    server = std::make_shared<ContentServer>();
    SetUp();
    c.arrange(*this);
    // The fixture's `service` still holds the collaborators it was built with, so the replaced
    // ones need a service of their own.
    Service fresh = Make(store, server);
    // The row on validity 0 is the one that adds this message, so its presence tells which
    // identifier to refresh.
    const std::string id = store->messages.count("inbox-0-42") ? "inbox-0-42" : kInbox;
    auto got = fresh.RefreshContent(ctx, kAccount, id);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(*c.expected)) << got.error().Text();
    EXPECT_EQ(server->fetches.size(), c.fetched ? 1u : 0u);
    EXPECT_EQ(store->messages.at(id).Body, Stored(id).Body);
  }
}

// The same identifier is refused with kAccountInvalid for the default gmail account in the failure
// table; here the provider is what makes validity 0 acceptable.
TEST_F(ContentTest, NaverMayUseValidityZero) {
  store->rows[kAccount] = Account("naver");
  store->messages["inbox-0-42"] = Stored("inbox-0-42");
  auto got = service.RefreshContent(ctx, kAccount, "inbox-0-42");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(server->fetches.at(0).validity, 0u);
}

TEST_F(ContentTest, MissingCapabilitiesAreMessageInvalid) {
  auto plainStore = std::make_shared<PlainStore>();
  plainStore->rows[kAccount] = Account();
  auto withoutStore = Make(plainStore, server);
  auto got = withoutStore.RefreshContent(ctx, kAccount, kInbox);
  EXPECT_TRUE(!got && got.error().Is(kMessageInvalid));
  EXPECT_TRUE(withoutStore.ReplySource(ctx, kAccount, kInbox).Err.Is(kMessageInvalid));

  auto withoutReceiver = Make(store, std::make_shared<FakeReceiver>());
  got = withoutReceiver.RefreshContent(ctx, kAccount, kInbox);
  EXPECT_TRUE(!got && got.error().Is(kMessageInvalid));
  auto reply = withoutReceiver.ReplySource(ctx, kAccount, kInbox);
  EXPECT_TRUE(reply.Err.Is(kMessageInvalid));
  // The store can still read the message when the receiver cannot fetch, so the error arrives
  // together with it.
  EXPECT_EQ(reply.Message, Stored(kInbox));
}

TEST_F(ContentTest, RelayMessagesAreDisconnectedWithoutTheRelay) {
  auto got = service.RefreshContent(ctx, kAccount, "remote-1");
  EXPECT_TRUE(!got && got.error().Is(kAccountDisconnected));
  EXPECT_TRUE(service.ReplySource(ctx, kAccount, "remote-1").Err.Is(kAccountDisconnected));
  // A well-formed UUID without a row: the missing account is reported ahead of the missing relay.
  // A malformed one, below, is refused as invalid.
  got = service.RefreshContent(ctx, "0b7c7a52-3c1e-4f55-9a7e-2f4f3c1d8e61", "remote-1");
  EXPECT_TRUE(!got && got.error().Is(kNotFound));
  got = service.RefreshContent(ctx, "account-1", "remote-1");
  EXPECT_TRUE(!got && got.error().Is(kAccountInvalid));
  EXPECT_EQ(store->gets, 0);
}

TEST_F(ContentTest, ReplySourceWithStoredHeadersFetchesNothing) {
  store->messages[kInbox].ReplyHeaders = mail::ReplyHeaders{"<s@example.com>", "", std::nullopt};
  // Would turn any attempt to fetch into kAccountDisconnected.
  store->rows[kAccount].Account.Status = "disconnected";
  auto got = service.ReplySource(ctx, kAccount, kInbox);
  EXPECT_FALSE(got.Err) << got.Err.Text();
  EXPECT_EQ(got.Message.ReplyHeaders->MessageID, "<s@example.com>");
  EXPECT_TRUE(server->fetches.empty());
}

TEST_F(ContentTest, ReplySourceErrorsComeWithTheStoredMessage) {
  // The draft is stored, so it can be read and returned, but its identifier names nothing on the
  // server to fetch from.
  store->messages["draft-1"] = Stored("draft-1");
  auto draft = service.ReplySource(ctx, kAccount, "draft-1");
  EXPECT_TRUE(draft.Err.Is(kAccountInvalid));
  EXPECT_EQ(draft.Message, Stored("draft-1"));

  store->rows[kAccount].Account.Status = "disconnected";
  auto disconnected = service.ReplySource(ctx, kAccount, kInbox);
  EXPECT_TRUE(disconnected.Err.Is(kAccountDisconnected));
  EXPECT_EQ(disconnected.Message, Stored(kInbox));

  // Reconnected so that the next failure comes from the server and not from the account check.
  store->rows[kAccount].Account.Status = "connected";
  server->fetchError = kConnectionFailed;
  auto failed = service.ReplySource(ctx, kAccount, kInbox);
  EXPECT_TRUE(failed.Err.Is(kConnectionFailed));
  EXPECT_EQ(failed.Message, Stored(kInbox));
  EXPECT_TRUE(store->saved.empty());

  // A valid identifier that is not stored leaves nothing to return, hence the empty message beside
  // the error.
  auto missing = service.ReplySource(ctx, kAccount, "inbox-7-43");
  EXPECT_TRUE(missing.Err.Is(kNotFound));
  EXPECT_EQ(missing.Message, mail::Message{});
}

TEST_F(ContentTest, ReplySourceSavesOnlyTheFetchedHeaders) {
  auto got = service.ReplySource(ctx, kAccount, kInbox);
  EXPECT_FALSE(got.Err) << got.Err.Text();
  // Starts from the old body and version 0. The server's answer holds "fresh" and version 1, so
  // comparing whole messages catches either of them slipping into the result or the store.
  auto expected = Stored(kInbox);
  expected.ReplyHeaders = server->message.ReplyHeaders;
  EXPECT_EQ(got.Message, expected);
  EXPECT_EQ(store->messages.at(kInbox), expected);
}

TEST_F(ContentTest, ReplySourcePrefersAHeaderOnlyFetch) {
  auto headerServer = std::make_shared<HeaderServer>();
  Service withHeaders = Make(store, headerServer);
  auto got = withHeaders.ReplySource(ctx, kAccount, kInbox);
  EXPECT_FALSE(got.Err) << got.Err.Text();
  EXPECT_EQ(got.Message.ReplyHeaders, headerServer->headers);
  EXPECT_EQ(headerServer->headerFetches, 1);
  // HeaderServer could have served the full content as well, so an empty list shows the
  // header-only call was preferred.
  EXPECT_TRUE(headerServer->fetches.empty());
  EXPECT_EQ(store->messages.at(kInbox).ReplyHeaders, headerServer->headers);
}

}  // namespace
}  // namespace quorvel::accounts
