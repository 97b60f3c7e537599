/*
 * Takes mailboxes from a relay instance into local accounts, from sign-in through import to
 * release or disconnect. Test peers play the relay, Dovecot and iCloud, while the store, the vault
 * and the services are real. Signing in yields a connection identifier that later calls pass on. A
 * relay mailbox keeps a link to that connection in the store, and the connection's session file is
 * removed by a release or disconnect once no account links to it. The tests check the outcomes,
 * the stored state and which requests reached the peers.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "adapters/credentials/custom_vault.h"
#include "adapters/credentials/vault.h"
#include "adapters/mime/address_list_parser.h"
#include "adapters/net/connection.h"
#include "adapters/providers/icloud/client.h"
#include "adapters/providers/imap/receiver.h"
#include "adapters/storage/sqlite/store.h"
#include "app/icloud_sessions.h"
#include "app/relay_wiring.h"
#include "bridge/quorvel.h"
#include "core/codes.h"
#include "core/uuid.h"
#include "integration/relay/relay_rig.h"
#include "modules/accounts/service.h"
#include "support/dovecot_peer.h"
#include "support/icloud_peer.h"

namespace quorvel::relay {
namespace {

using namespace std::chrono_literals;
using testsupport::RelayAccount;
using testsupport::RelayFault;
using testsupport::RelayOp;

// The relay service as start-up wires it, over a real store, the keyring's
// vault and an IMAP receiver whose preset-provider hosts all lead to one
// Dovecot on loopback.
class ImportTest : public RelayRig {
 protected:
  // One Dovecot serves the whole suite. Ownership passes to the static pointer, so
  // TearDownTestSuite has to delete it.
  static void SetUpTestSuite() {
    RelayRig::SetUpTestSuite();
    dovecot = testsupport::DovecotPeer::Start().release();
  }
  // Undoes the set-up in reverse order: the server goes first, then what the base class prepared.
  static void TearDownTestSuite() {
    delete dovecot;
    dovecot = nullptr;
    RelayRig::TearDownTestSuite();
  }

  void SetUp() override {
    RelayRig::SetUp();
    auto opened = sqlite::Store::Open(ctx, (data / "mailbox.db").string(), "");
    ASSERT_TRUE(opened) << opened.error().Text();
    store = *opened;
    auto secrets = std::make_shared<credentials::SecretService>();
    passwords = std::make_shared<credentials::Vault>(secrets, "Quorvel/IMAP/");
    auto vault = std::make_shared<credentials::CustomVault>(
        passwords, std::make_shared<credentials::OAuthStore>(
                       std::make_shared<credentials::DataProtection>(secrets),
                       (data / "custom-accounts").string()));
    int port = dovecot->imapsPort();
    // The dial function notes the host the receiver asked for and then connects to loopback. Tests
    // can therefore check which server a provider leads to without leaving the machine. It
    // captures this, so the receiver must not dial once the fixture is gone.
    auto imap = std::make_shared<imap::Receiver>(
        [port, this](const Context& dialCtx, std::string_view host) {
          dialled.push_back(std::string(host));
          net::DialOptions options;
          options.tls = true;
          return net::Dial(dialCtx, "127.0.0.1", static_cast<std::uint16_t>(port), options);
        });
    accountService = std::make_shared<accounts::Service>(store, vault, imap);
    relay = app::BuildRelay(files, store, accountService);
    // The two services need each other. The relay is built on the account service, so the way back
    // can be attached only afterwards; through it, disconnecting an account can end its relay
    // session.
    accountService->AttachRemote(relay);
  }

  // The fixture lets go of the services before it closes the store they were built on. The check
  // on store matters because TearDown also runs when SetUp stopped at a failed assertion and store
  // was never set.
  void TearDown() override {
    relay.reset();
    accountService.reset();
    if (store) store->Close();
  }

  // Each call signs in anew and gives a connection of its own. A failed sign-in is recorded and
  // returns an empty identifier, so the error value is not dereferenced as a catalogue.
  std::string SignedIn() {
    auto catalog = relay->Login(ctx, Login());
    EXPECT_TRUE(catalog) << catalog.error().Text();
    return catalog ? catalog->ConnectionID : "";
  }

  // The password is given again because the credentials request repeats it to the relay; the
  // sign-in alone is not enough.
  ImportRequest Request(const std::string& connection, std::vector<Selection> selections) {
    ImportRequest request;
    request.ConnectionID = connection;
    request.Password = kPassword;
    request.Accounts = std::move(selections);
    return request;
  }

  std::vector<mail::Account> LocalAccounts() {
    auto listed = store->Accounts(ctx);
    EXPECT_TRUE(listed) << listed.error().Text();
    return listed ? *listed : std::vector<mail::Account>{};
  }

  // Looks at the disk directly, so the folder and the .bin ending must match what the relay's
  // session store writes.
  bool SessionStored(const std::string& connection) {
    return std::filesystem::exists(data / "quorvel" / (connection + ".bin"));
  }

  // For a mailbox of the relay itself the identifier is the address. The import refuses an answer
  // where the two differ, so both come from the same argument.
  static RelayAccount Mailbox(const std::string& email) {
    return {.id = email, .provider = "quorvel", .email = email, .name = "Box " + email};
  }

  static inline testsupport::DovecotPeer* dovecot = nullptr;
  std::shared_ptr<sqlite::Store> store;
  std::shared_ptr<credentials::Vault> passwords;
  std::shared_ptr<accounts::Service> accountService;
  std::shared_ptr<Service> relay;
  std::vector<std::string> dialled;
};

TEST_F(ImportTest, AnswersThatDoNotMatchTheRequestImportNothing) {
  peer().AddAccount(Mailbox("box@example.com"));
  peer().AddAccount(
      {.id = "y1", .provider = "yandex", .email = "alice@yandex.ru", .secret = "alice-secret-1"});
  std::string connection = SignedIn();
  const std::string box =
      R"({"id":"box@example.com","provider":"quorvel","email":"box@example.com"})";
  const Selection boxSelection{"box@example.com", "quorvel"};
  const Selection yandex{"y1", "yandex"};
  struct Case {
    const char* name;
    std::vector<Selection> selections;
    std::optional<std::string> answer;  // the instance's own answer when empty
    // A reference, so a case must name a code that outlives the table, such as the global
    // constants used here.
    const Code& code;
    bool asked;  // the credentials request went out
  };
  // The same selection 51 times is refused before a request goes out, whereas two copies do reach
  // the relay. It is the number that stops this case, not the repetition.
  const std::vector<Selection> tooMany(51, yandex);
  // A selection that cannot be accepted gives kAccountInvalid, and an answer that does not fit the
  // selection gives kMessageInvalid. The repeated selection shows both: with two answers the
  // repetition is reported, with a single answer the mismatch is.
  const Case cases[] = {
      {"no selection", {}, {}, kAccountInvalid, false},
      {"51 selections", tooMany, {}, kAccountInvalid, false},
      {"the same one twice, answered twice", {yandex, yandex}, {}, kAccountInvalid, true},
      {"the same one twice, answered once",
       {boxSelection, boxSelection},
       R"({"accounts":[)" + box + "]}",
       kMessageInvalid,
       true},
      {"one answer missing", {boxSelection, {"unknown", "gmail"}}, {}, kMessageInvalid, true},
      {"an answer not asked for",
       {boxSelection},
       R"({"accounts":[{"id":"y1","provider":"yandex","email":"alice@yandex.ru"}]})",
       kMessageInvalid,
       true},
      {"a mailbox named apart from its address",
       {boxSelection},
       R"({"accounts":[{"id":"box@example.com","provider":"quorvel","email":"b@example.com"}]})",
       kMessageInvalid,
       true},
      {"a malformed identifier",
       {{"-y1", "yandex"}},
       R"({"accounts":[{"id":"-y1","provider":"yandex","email":"alice@yandex.ru"}]})",
       kMessageInvalid,
       true},
      {"credentials of the wrong type",
       {boxSelection},
       R"({"accounts":{}})",
       kMessageInvalid,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A canned answer from the case before would otherwise be served to a case that wants the
    // instance's own.
    peer().ClearFaults();
    if (c.answer) peer().SetFault(RelayOp::Credentials, {.body = *c.answer});
    // The peer keeps its requests across cases, so the count is taken before the import and
    // compared as a difference.
    auto asked = peer().Requests(RelayOp::Credentials).size();
    ImportOutcome outcome = relay->Import(ctx, Request(connection, c.selections));
    EXPECT_TRUE(outcome.Error.Is(c.code)) << outcome.Error.Text();
    // These errors belong to the whole import, so not even the selections that were answered
    // correctly get an item.
    EXPECT_TRUE(outcome.Items.empty());
    EXPECT_EQ(peer().Requests(RelayOp::Credentials).size(), asked + (c.asked ? 1 : 0));
  }
  // Checked after all the cases: the answer is validated before an account is written or a mail
  // server is dialled.
  EXPECT_TRUE(LocalAccounts().empty());
  EXPECT_TRUE(dialled.empty());
}

TEST_F(ImportTest, RelayMailboxesAreLinkedAndAConnectedOneAnswersItsCode) {
  peer().AddAccount(Mailbox("box@example.com"));
  // The capitals are deliberate input: the link checked below must keep the remote identifier
  // exactly as the relay spells it.
  peer().AddAccount(Mailbox("Other@Example.com"));
  std::string first = SignedIn();
  ImportOutcome once = relay->Import(ctx, Request(first, {{"box@example.com", "quorvel"}}));
  ASSERT_FALSE(once.Error) << once.Error.Text();
  ASSERT_EQ(once.Items.size(), 1u);
  EXPECT_FALSE(once.Items[0].Error);
  EXPECT_EQ(once.Items[0].Account.Provider, "quorvel");
  EXPECT_EQ(once.Items[0].Account.Status, "connected");
  auto request = peer().Requests(RelayOp::Credentials).back();
  // Compares the whole body, so an added or missing field fails too. The code for a second factor
  // is sent as an empty string when there is none.
  EXPECT_EQ(request.Json(),
            (nlohmann::json{{"accounts", {{{"id", "box@example.com"}, {"provider", "quorvel"}}}},
                            {"password", kPassword},
                            {"mfaCode", ""}}));
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(request.Header("Authorization").rfind("Bearer qvdat_", 0), 0u);

  std::string second = SignedIn();
  ImportOutcome twice = relay->Import(
      ctx, Request(second, {{"box@example.com", "quorvel"}, {"Other@Example.com", "quorvel"}}));
  // One refused mailbox does not fail the import. Results stand in the order of the selections,
  // each with its own error or account.
  ASSERT_FALSE(twice.Error) << twice.Error.Text();
  ASSERT_EQ(twice.Items.size(), 2u);
  ASSERT_TRUE(twice.Items[0].Error);
  EXPECT_EQ(twice.Items[0].Error->Code, "ACCOUNT_EXISTS");
  EXPECT_EQ(twice.Items[0].Email, "box@example.com");
  ASSERT_FALSE(twice.Items[1].Error);

  auto link = store->QuorvelLink(ctx, twice.Items[1].Account.ID);
  ASSERT_TRUE(link) << link.error().Text();
  EXPECT_EQ(link->ConnectionID, second);
  EXPECT_EQ(link->RemoteID, "Other@Example.com");
  // The cursor is empty because nothing has been synchronised over this link yet.
  EXPECT_EQ(link->Cursor, "");
  // The refused import must not move the existing link to the new connection.
  EXPECT_EQ(store->QuorvelLink(ctx, once.Items[0].Account.ID)->ConnectionID, first);
  EXPECT_EQ(LocalAccounts().size(), 2u);
  // Relay accounts keep nothing in the vault: the connection is their credential.
  EXPECT_FALSE(passwords->Get(ctx, twice.Items[1].Account.ID));
}

TEST_F(ImportTest, PasswordAccountsLogInAtTheirServerAndKeepTheSecretInTheVault) {
  peer().AddAccount({.id = "y1",
                     .provider = "yandex",
                     .email = "alice@yandex.ru",
                     .name = std::string(50, 'n'),
                     .secret = "alice-secret-1"});
  // The relay hands over a secret that Dovecot does not accept for this user, which leads to
  // AUTH_FAILED below.
  peer().AddAccount(
      {.id = "y2", .provider = "yandex", .email = "bob@yandex.ru", .secret = "not-bobs-password"});
  peer().AddAccount(
      {.id = "m1", .provider = "microsoft", .email = "c@outlook.com", .refreshToken = "0.AAA"});
  peer().AddAccount({.id = "i1",
                     .provider = "icloud",
                     .email = "alice@icloud.com",
                     .secret = "alice-secret-1",
                     .icloudHost = "icloud.com",
                     .appleId = "alice@icloud.com",
                     .cookies = {{"X-APPLE-WEBAUTH-USER", "v"}}});
  std::string connection = SignedIn();
  // Four kinds of outcome in one import: a failing account must not keep the others from being
  // handled.
  ImportOutcome outcome = relay->Import(
      ctx, Request(connection,
                   {{"y1", "yandex"}, {"y2", "yandex"}, {"m1", "microsoft"}, {"i1", "icloud"}}));
  ASSERT_FALSE(outcome.Error) << outcome.Error.Text();
  ASSERT_EQ(outcome.Items.size(), 4u);

  ASSERT_FALSE(outcome.Items[0].Error) << outcome.Items[0].Error->Code;
  // Refers into outcome.Items, which must stay unchanged until the last use of alice below. The
  // repeated import therefore has its own variable.
  const mail::Account& alice = outcome.Items[0].Account;
  EXPECT_EQ(alice.Provider, "yandex");
  // The relay's name has 50 characters and only the first 40 are kept.
  EXPECT_EQ(alice.Name, std::string(40, 'n'));
  EXPECT_EQ(*passwords->Get(ctx, alice.ID), "alice-secret-1");
  // The host is the provider's public one even though the connection went to loopback. It is the
  // first entry because y1 was selected first.
  EXPECT_EQ(dialled.front(), "imap.yandex.com");

  ASSERT_TRUE(outcome.Items[1].Error);
  EXPECT_EQ(outcome.Items[1].Error->Code, "AUTH_FAILED");
  // Without a Microsoft sign-in service the account cannot be set up.
  ASSERT_TRUE(outcome.Items[2].Error);
  EXPECT_EQ(outcome.Items[2].Error->Code, "DISCONNECTED");
  // Without the iCloud alias service the web session has nowhere to go.
  ASSERT_TRUE(outcome.Items[3].Error);
  EXPECT_EQ(outcome.Items[3].Error->Code, "DISCONNECTED");

  // An account already connected is not checked again.
  std::size_t dials = dialled.size();
  ImportOutcome again = relay->Import(ctx, Request(connection, {{"y1", "yandex"}}));
  ASSERT_FALSE(again.Error) << again.Error.Text();
  ASSERT_FALSE(again.Items[0].Error);
  // Repeating this import succeeds and returns the existing account, unlike the relay mailbox
  // imported over a second connection, which answers ACCOUNT_EXISTS.
  EXPECT_EQ(again.Items[0].Account.ID, alice.ID);
  EXPECT_EQ(dialled.size(), dials);
}

// An iCloud account from the relay comes with its web session: the import
// hands it to the alias service, which then lists the hidden addresses at the
// test iCloud service with the cookies the relay gave.
TEST_F(ImportTest, AnImportedICloudSessionListsTheHiddenAddresses) {
  testsupport::ICloudPeer icloudPeer;
  icloudPeer.SetIdentity("alice@icloud.com", "alice@icloud.com", "alice@icloud.com", "1234567890");
  icloudPeer.SetAliases({{"quiet.fox@icloud.com", "id-1", "Shop", true, ""}});
  auto options = icloud::ClientOptions();
  // The client keeps its default iCloud hosts; this setting alone leads its connections to the
  // test peer.
  options.connectTo = icloudPeer.ConnectTo();
  auto addresses = std::make_shared<mime::AddressListParser>();
  auto client = std::make_shared<icloud::Client>(std::make_shared<const http::Client>(options),
                                                 addresses, icloud::Hosts{},
                                                 [] { return std::chrono::system_clock::now(); });
  auto sessionFiles = std::make_shared<credentials::OAuthStore>(
      std::make_shared<credentials::DataProtection>(std::make_shared<credentials::SecretService>()),
      (data / "icloud-privacy").string());
  auto aliasService = std::make_shared<icloud::Service>(
      store, std::make_shared<app::ICloudSessionStore>(sessionFiles), client, addresses);
  // Has to happen before the import. Without an attached session service an iCloud account ends as
  // DISCONNECTED, as the test before this one shows.
  relay->AttachICloud(std::make_shared<app::RelayICloudSessions>(aliasService));

  // Kept in a variable so that the check at the end compares with the very value that was handed
  // over.
  const std::string handedToken = icloudPeer.Token();
  peer().AddAccount({.id = "i1",
                     .provider = "icloud",
                     .email = "alice@icloud.com",
                     .secret = "alice-secret-1",
                     .icloudHost = "icloud.com",
                     .appleId = "alice@icloud.com",
                     .cookies = {{testsupport::ICloudPeer::kTokenCookie, handedToken},
                                 {"X-APPLE-DS-WEB-SESSION-TOKEN", "ds-1"}}});
  std::string connection = SignedIn();
  ImportOutcome outcome = relay->Import(ctx, Request(connection, {{"i1", "icloud"}}));
  ASSERT_FALSE(outcome.Error) << outcome.Error.Text();
  ASSERT_EQ(outcome.Items.size(), 1u);
  ASSERT_FALSE(outcome.Items[0].Error) << outcome.Items[0].Error->Code;
  const std::string accountID = outcome.Items[0].Account.ID;
  EXPECT_EQ(outcome.Items[0].Account.Provider, "icloud");
  // Importing stores the session without a request to iCloud.
  EXPECT_TRUE(icloudPeer.Requests().empty());

  // The first call that talks to iCloud: it validates the handed-over session and then fetches the
  // list once.
  auto aliases = aliasService->Aliases(ctx, accountID);
  ASSERT_TRUE(aliases) << aliases.error().Text();
  ASSERT_EQ(aliases->size(), 1u);
  EXPECT_EQ((*aliases)[0].Email, "quiet.fox@icloud.com");
  // The first request carries the relay's cookies as they were handed over.
  auto validated = icloudPeer.Requests("validate");
  // Must stop the test when it fails, because the next lines index the first element.
  ASSERT_FALSE(validated.empty());
  EXPECT_EQ(validated[0].cookies[testsupport::ICloudPeer::kTokenCookie], handedToken);
  EXPECT_EQ(validated[0].cookies["X-APPLE-DS-WEB-SESSION-TOKEN"], "ds-1");
  EXPECT_EQ(icloudPeer.Requests("list").size(), 1u);
  // An iCloud account keeps no link to the relay once its session is handed over.
  EXPECT_FALSE(store->QuorvelLink(ctx, accountID));
}

TEST_F(ImportTest, ASecondImportOrAReleaseWhileOneRunsIsBusy) {
  peer().AddAccount(Mailbox("box@example.com"));
  std::string connection = SignedIn();
  // The stalled answer holds the first import open for up to 10 s, long enough for the calls below
  // to meet it. The cancel ends it early.
  peer().SetFault(RelayOp::Credentials, {.stall = 10s, .times = 1});
  auto [importCtx, cancel] = WithCancel(ctx);
  ImportOutcome first;
  // The thread gets its own copy of the context, while first is shared by reference and may be
  // read only after the join.
  std::thread running([&, c = importCtx] {
    first = relay->Import(c, Request(connection, {{"box@example.com", "quorvel"}}));
  });
  while (peer().Requests(RelayOp::Credentials).empty()) std::this_thread::sleep_for(5ms);
  // The wait ended when the credentials request had arrived, so the first import is certainly
  // under way here.
  ImportOutcome second = relay->Import(ctx, Request(connection, {{"box@example.com", "quorvel"}}));
  EXPECT_TRUE(second.Error.Is(kOperationBusy));
  EXPECT_TRUE(relay->Release(ctx, connection).Is(kOperationBusy));
  cancel();
  // Joining comes before the checks: the thread writes first as its last step.
  running.join();
  EXPECT_TRUE(first.Error.Is(Canceled));
  // A single request shows that the second import was turned down before it asked the relay.
  EXPECT_EQ(peer().Requests(RelayOp::Credentials).size(), 1u);
  EXPECT_TRUE(LocalAccounts().empty());
}

TEST_F(ImportTest, ReleaseRevokesOnlyConnectionsNoAccountUses) {
  peer().AddAccount(Mailbox("box@example.com"));
  std::string used = SignedIn();
  ASSERT_FALSE(relay->Import(ctx, Request(used, {{"box@example.com", "quorvel"}})).Error);
  std::string unused = SignedIn();

  // This identifier is refused as invalid, whereas releasing an already released connection
  // succeeds further down. Being gone is not an error in itself.
  EXPECT_TRUE(relay->Release(ctx, "nope").Is(kAccountInvalid));
  // Releasing a connection that an account still uses reports success but changes nothing: the
  // session file stays and no token is revoked.
  EXPECT_FALSE(relay->Release(ctx, used));
  EXPECT_TRUE(SessionStored(used));
  EXPECT_TRUE(peer().RevokedTokens().empty());

  EXPECT_FALSE(relay->Release(ctx, unused));
  EXPECT_FALSE(SessionStored(unused));
  ASSERT_EQ(peer().Requests(RelayOp::Revoke).size(), 1u);
  // Two sign-ins left two refresh tokens, and one was revoked. The token left over belongs to the
  // connection still in use.
  EXPECT_EQ(peer().LiveRefreshTokens().size(), 1u);
  // A repeated release succeeds without sending a second revoke, so a caller may retry it.
  EXPECT_FALSE(relay->Release(ctx, unused));
  EXPECT_EQ(peer().Requests(RelayOp::Revoke).size(), 1u);
}

TEST_F(ImportTest, DisconnectingTheLastLinkedAccountDeletesTheSession) {
  peer().AddAccount(Mailbox("a@example.com"));
  peer().AddAccount(Mailbox("b@example.com"));
  std::string connection = SignedIn();
  ImportOutcome outcome = relay->Import(
      ctx, Request(connection, {{"a@example.com", "quorvel"}, {"b@example.com", "quorvel"}}));
  ASSERT_FALSE(outcome.Error);
  ASSERT_FALSE(accountService->Disconnect(ctx, outcome.Items[0].Account.ID));
  // The second mailbox still links to the connection, so the session outlives the first
  // disconnect.
  EXPECT_TRUE(SessionStored(connection));
  EXPECT_TRUE(store->QuorvelLink(ctx, outcome.Items[0].Account.ID).error().Is(kNotFound));
  ASSERT_FALSE(accountService->Disconnect(ctx, outcome.Items[1].Account.ID));
  EXPECT_FALSE(SessionStored(connection));
  // No revoke goes out for it: the instance's device ends with its last account.
  EXPECT_TRUE(peer().RevokedTokens().empty());

  // Imported again from a new connection, the mailbox keeps its identifier.
  std::string next = SignedIn();
  ImportOutcome again = relay->Import(ctx, Request(next, {{"a@example.com", "quorvel"}}));
  ASSERT_FALSE(again.Items[0].Error);
  EXPECT_EQ(again.Items[0].Account.ID, outcome.Items[0].Account.ID);
  // The account is the same as before, but its link now names the new connection, as the old
  // session no longer exists.
  EXPECT_EQ(store->QuorvelLink(ctx, again.Items[0].Account.ID)->ConnectionID, next);
}

TEST_F(ImportTest, TheBoundObjectSignsInImportsAndReleases) {
  peer().AddAccount(Mailbox("box@example.com"));
  bridge::DispatchTable table;
  bridge::Quorvel object(ctx);
  object.Register(table);
  // The relay is handed over after registering and before the first call, since the calls below
  // are answered by it.
  object.Ready(relay);
  nlohmann::json login = {
      {"origin", peer().Origin()}, {"email", kOwner}, {"password", kPassword}, {"mfaCode", ""}};
  // Calls go by object and method name with the arguments as a JSON array, one element per
  // parameter. Ran says only that the method was reached; its own failure would stand in the error
  // field of the body.
  auto signedIn = table.Call("Quorvel", "Login", nlohmann::json::array({login}).dump());
  ASSERT_EQ(signedIn.status, bridge::CallStatus::Ran);
  auto catalog = nlohmann::json::parse(signedIn.body);
  ASSERT_TRUE(catalog["error"].is_null()) << signedIn.body;
  std::string connection = catalog["data"]["connectionId"];
  EXPECT_EQ(catalog["data"]["accounts"][0], (nlohmann::json{{"id", "box@example.com"},
                                                            {"provider", "quorvel"},
                                                            {"email", "box@example.com"},
                                                            {"name", "Box box@example.com"},
                                                            {"ready", true},
                                                            {"note", ""}}));

  // The extra pair of braces around the account makes a list with one object; with one pair fewer,
  // nlohmann::json would build the object itself.
  nlohmann::json import = {{"connectionId", connection},
                           {"password", kPassword},
                           {"mfaCode", ""},
                           {"accounts", {{{"id", "box@example.com"}, {"provider", "quorvel"}}}}};
  auto imported = nlohmann::json::parse(
      table.Call("Quorvel", "Import", nlohmann::json::array({import}).dump()).body);
  ASSERT_TRUE(imported["error"].is_null()) << imported.dump();
  EXPECT_EQ(imported["data"][0]["email"], "box@example.com");
  EXPECT_EQ(imported["data"][0]["account"]["provider"], "quorvel");
  EXPECT_TRUE(imported["data"][0]["error"].is_null());

  auto released = nlohmann::json::parse(
      table.Call("Quorvel", "Release", nlohmann::json::array({connection}).dump()).body);
  // Release has no data to return, so its answer holds the error field alone.
  EXPECT_EQ(released, (nlohmann::json{{"error", nullptr}}));
  auto refused = nlohmann::json::parse(
      table.Call("Quorvel", "Import", R"([{"connectionId":"x","accounts":[]}])").body);
  EXPECT_TRUE(refused["data"].is_null());
  EXPECT_EQ(refused["error"]["code"], "INVALID_ARGUMENT");

  // A 404 on the catalogue is reported as a relay that lacks this interface. The message is
  // compared word for word, so a change to its text has to be made here too.
  peer().SetFault(RelayOp::Catalogue, {.status = 404});
  auto missing = nlohmann::json::parse(
      table.Call("Quorvel", "Login", nlohmann::json::array({login}).dump()).body);
  EXPECT_EQ(missing["error"]["code"], "QUORVEL_NOT_FOUND");
  EXPECT_EQ(missing["error"]["message"],
            "Quorvel 接口或数据不存在；导入前请部署支持桌面接入的服务端版本。");
}

}  // namespace
}  // namespace quorvel::relay
