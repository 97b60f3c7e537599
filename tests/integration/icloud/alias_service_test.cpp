/*
 * Drives the iCloud alias service through its real client, SQLite store and session store, with a
 * local peer answering in place of Apple's servers. A test scripts the peer's identity, aliases,
 * faults and cookies, calls the service, then checks the returned code, the requests the peer
 * recorded and the session left in storage. Connecting validates the pasted cookies and stores a
 * session; later operations validate again, save rotated cookies and then act. The peer accepts
 * just its newest token by default, so a rotation that is not saved breaks the next call.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>

#include "adapters/credentials/oauth_store.h"
#include "adapters/credentials/vault.h"
#include "adapters/mime/address_list_parser.h"
#include "adapters/providers/icloud/client.h"
#include "adapters/storage/sqlite/store.h"
#include "app/icloud_sessions.h"
#include "core/codes.h"
#include "core/uuid.h"
#include "modules/accounts/service.h"
#include "modules/icloud/errors.h"
#include "modules/icloud/json.h"
#include "modules/icloud/service.h"
#include "support/icloud_peer.h"
#include "support/process.h"
#include "support/secret_service_peer.h"

namespace quorvel::icloud {
namespace {

using testsupport::ICloudAlias;
using testsupport::ICloudFault;
using testsupport::ICloudPeer;
using testsupport::ICloudRequest;

// 2026-12-21 12:34:56 UTC, read in UTC (the test sets TZ).
const std::chrono::system_clock::time_point kNow{std::chrono::seconds(1797856496)};

// Gives each test its own peer, accounts, database and service. The secret service peer is shared
// by the whole suite.
class ICloudServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // Started once and held by a raw static pointer, which TearDownTestSuite deletes. Its
    // directory is also the parent of each test's data directory.
    keyring = testsupport::SecretServicePeer::Start().release();
  }
  static void TearDownTestSuite() {
    delete keyring;
    keyring = nullptr;
  }

  void SetUp() override {
    // The process id and test name keep data directories apart, so no test finds another's
    // database or sessions.
    data = keyring->dir() / ("data-" + std::to_string(::getpid()) + "-" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(data);
    auto opened = sqlite::Store::Open(ctx, (data / "mailbox.db").string(), "");
    ASSERT_TRUE(opened) << opened.error().Text();
    store = *opened;
    // One account the service can work with, and one of another provider that it must refuse.
    AddAccount(account, "icloud", "jane@icloud.com");
    AddAccount(gmail, "gmail", "jane@gmail.com");
    secrets = std::make_shared<credentials::SecretService>();
    files = std::make_shared<credentials::OAuthStore>(
        std::make_shared<credentials::DataProtection>(secrets), (data / "icloud-privacy").string());
    auto options = ClientOptions();
    // Connections go to the peer, while requests keep their iCloud host names. That lets the tests
    // check which host the client meant to reach.
    options.connectTo = peer.ConnectTo();
    auto addresses = std::make_shared<mime::AddressListParser>();
    // The clock is fixed so that default labels, which contain the time, can be compared exactly.
    client = std::make_shared<Client>(std::make_shared<const http::Client>(options), addresses,
                                      Hosts{}, [] { return kNow; });
    service = std::make_shared<Service>(store, std::make_shared<app::ICloudSessionStore>(files),
                                        client, addresses);
  }

  // Drops the fixture's hold on the service before closing the store it works on. The store is
  // null if opening it failed in SetUp.
  void TearDown() override {
    service.reset();
    if (store) store->Close();
  }

  void AddAccount(const std::string& id, const std::string& provider, const std::string& email) {
    accounts::Record record;
    record.Account.ID = id;
    record.Account.Provider = provider;
    record.Account.Name = provider;
    record.Account.Email = email;
    record.CredentialRef = id;
    ASSERT_FALSE(store->CreateAccount(ctx, record));
  }

  // The default Apple ID has capitals on purpose: the session is expected to hold it in lower
  // case. The cookie text is read from the peer at the time of the call.
  Error Connect(const std::string& appleID = "Jane@iCloud.com") {
    return service->Connect(ctx, {account, "icloud.com", appleID, peer.CookieText()});
  }

  // The stored session, decoded.
  std::optional<Session> Stored() {
    // A missing session and one that cannot be decoded both come back as nullopt. Tests that need
    // to tell them apart ask the service's Status instead.
    auto bytes = files->Get(ctx, account);
    if (!bytes) return std::nullopt;
    auto session = DecodeSession(bytes->view());
    return session ? std::optional<Session>(std::move(*session)) : std::nullopt;
  }

  static testsupport::SecretServicePeer* keyring;
  Context ctx = Context::Background();
  const std::string account = NewUUID();
  const std::string gmail = NewUUID();
  std::filesystem::path data;
  std::shared_ptr<sqlite::Store> store;
  std::shared_ptr<credentials::SecretService> secrets;
  std::shared_ptr<credentials::OAuthStore> files;
  ICloudPeer peer;
  std::shared_ptr<Client> client;
  std::shared_ptr<Service> service;
};

testsupport::SecretServicePeer* ICloudServiceTest::keyring = nullptr;

// A missing header reads as an empty string, so it shows up as a failed comparison.
std::string Header(const ICloudRequest& request, const char* name) {
  auto found = request.headers.find(name);
  return found == request.headers.end() ? std::string() : found->second;
}

// Connect validates once, and Aliases validates again before it lists, which gives the three
// requests compared here.
TEST_F(ICloudServiceTest, RequestsHaveTheWebClientsShape) {
  peer.SetAliases({{"b@icloud.com", "id-b", "B", true, ""}});
  ASSERT_FALSE(Connect());
  auto stored = Stored();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->AppleID, "jane@icloud.com");
  EXPECT_EQ(stored->DSID, "1234567890");
  // The client id is created during Connect and differs between runs, so the expected queries are
  // built from the stored value.
  EXPECT_TRUE(ValidUUID(stored->ClientID));
  auto aliases = service->Aliases(ctx, account);
  ASSERT_TRUE(aliases) << aliases.error().Text();

  auto requests = peer.Requests();
  ASSERT_EQ(requests.size(), 3u);
  const std::string query = "clientBuildNumber=2630Build35&clientId=" + stored->ClientID +
                            "&clientMasteringNumber=2630Build35";
  struct Expected {
    std::string method, host, path, query, contentType;
  };
  const Expected expected[] = {
      // The first validation knows no DSID yet; every later request carries it.
      {"POST", "setup.icloud.com", "/setup/ws/1/validate", query, "application/json"},
      {"POST", "setup.icloud.com", "/setup/ws/1/validate", query + "&dsid=1234567890",
       "application/json"},
      {"GET", "p68-maildomainws.icloud.com", "/v2/hme/list", query + "&dsid=1234567890",
       "text/plain"},
  };
  for (std::size_t i = 0; i < requests.size(); ++i) {
    // Adds the request's index to a failure message, since the checks below are the same for all
    // three.
    SCOPED_TRACE(i);
    EXPECT_EQ(requests[i].method, expected[i].method);
    EXPECT_EQ(requests[i].host, expected[i].host);
    EXPECT_EQ(requests[i].path, expected[i].path);
    EXPECT_EQ(requests[i].query, expected[i].query);
    EXPECT_EQ(Header(requests[i], "Content-Type"), expected[i].contentType);
    EXPECT_EQ(Header(requests[i], "Origin"), "https://www.icloud.com");
    EXPECT_EQ(Header(requests[i], "Referer"), "https://www.icloud.com/");
    EXPECT_EQ(Header(requests[i], "Accept"), "application/json, text/plain, */*");
    EXPECT_NE(Header(requests[i], "User-Agent").find("Chrome/147.0.0.0"), std::string::npos);
  }
  // The pasted value was quoted; it was stored bare and goes back quoted, in
  // byte order of the names.
  EXPECT_EQ(Header(requests[0], "Cookie"),
            R"(X-APPLE-DS-WEB-SESSION-TOKEN="ds-1"; X-APPLE-WEBAUTH-TOKEN="token-0")");
}

// The alias service's address comes from the validation answer, so it is untrusted input. A bad
// one must end the connect with kResponse, after the setup request and before anything is sent to
// that address or stored.
TEST_F(ICloudServiceTest, NoRequestReachesAHostOutsideTheRule) {
  const char* urls[] = {
      "https://p68-maildomainws.icloud.com.cn",            // another region
      "https://p68-maildomainws.icloud.com:8443",          // another port
      "https://p68-maildomainws.icloud.com.evil.example",  // a look-alike suffix
      "http://p68-maildomainws.icloud.com",
      "https://setup.icloud.com",                  // not the alias service
      "https://p68-maildomainws.icloud.com/mail",  // a path
  };
  for (const char* url : urls) {
    SCOPED_TRACE(url);
    // Cleared for each address, so that the count of one below covers this attempt alone.
    peer.ClearRequests();
    peer.SetServiceURL(url);
    EXPECT_TRUE(Connect().Is(kResponse));
    auto requests = peer.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].host, "setup.icloud.com");
    EXPECT_FALSE(Stored());
  }
  // A region outside the two is refused before any request.
  peer.ClearRequests();
  EXPECT_TRUE(
      service
          ->Connect(ctx, {account, "icloud.com.evil.example", "jane@icloud.com", peer.CookieText()})
          .Is(kSessionInvalid));
  EXPECT_TRUE(peer.Requests().empty());
}

TEST_F(ICloudServiceTest, ConnectStoresNothingUnlessTheSessionValidates) {
  // The table takes its cookie text once, up front. With rotation on, the first case to reach the
  // peer would replace the token and the later rows would fail as expired, hiding the code they
  // test.
  peer.SetRotation(false);
  struct Case {
    const char* name;
    std::string appleID, dsid, cookieText;
    const Code* code;
  };
  const Case cases[] = {
      {"another Apple ID", "john@icloud.com", "1234567890", peer.CookieText(), &kIdentityMismatch},
      {"a DSID that is no number", "jane@icloud.com", "12ab", peer.CookieText(), &kResponse},
      {"a DSID of 33 digits", "jane@icloud.com", std::string(33, '1'), peer.CookieText(),
       &kResponse},
      {"an expired session", "jane@icloud.com", "1234567890", "X-APPLE-WEBAUTH-TOKEN=old",
       &kSessionExpired},
      {"a trailing semicolon", "jane@icloud.com", "1234567890", peer.CookieText() + ";",
       &kSessionInvalid},
  };
  // Nothing may be stored after any row. The rows share one account, so a session left by one
  // would also fail the rows after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer.SetIdentity("Jane@iCloud.com", "jane@icloud.com", "jane@me.com", c.dsid);
    Error err = service->Connect(ctx, {account, "icloud.com", c.appleID, c.cookieText});
    EXPECT_TRUE(err.Is(*c.code)) << err.Text();
    EXPECT_FALSE(Stored());
  }
  // Any of the three identities will do, in any case.
  peer.SetIdentity("other@icloud.com", "x@icloud.com", "JANE@ME.COM", "1234567890");
  EXPECT_FALSE(service->Connect(ctx, {account, "icloud.com", "jane@me.com", peer.CookieText()}));

  // A later validation for another DSID is refused, and the session kept.
  peer.SetIdentity("jane@me.com", "", "", "99");
  // The Apple ID still matches here, so the mismatch comes from the DSID alone: the answer says 99
  // and the stored session says 1234567890.
  EXPECT_TRUE(service->Aliases(ctx, account).error().Is(kIdentityMismatch));
  EXPECT_EQ(Stored()->DSID, "1234567890");
}

TEST_F(ICloudServiceTest, AnswersCookiesAreMergedAndKept) {
  ASSERT_FALSE(Connect());
  // Each answer rotated the token: the stored session holds the newest, and
  // the peer accepts no other.
  EXPECT_EQ(Stored()->Cookies.at(ICloudPeer::kTokenCookie), peer.Token());
  // Listing twice matters: the second call can succeed only if the first one saved the token it
  // was given.
  ASSERT_TRUE(service->Aliases(ctx, account));
  ASSERT_TRUE(service->Aliases(ctx, account));
  EXPECT_EQ(Stored()->Cookies.at(ICloudPeer::kTokenCookie), peer.Token());
  EXPECT_EQ(Stored()->Cookies.at("X-APPLE-DS-WEB-SESSION-TOKEN"), "ds-1");

  // Cookies of another domain are ignored; an empty value changes nothing.
  peer.SetFault("list", {200,
                         R"({"success":true,"result":{"hmeEmails":[]}})",
                         false,
                         {"extra=1; Domain=example.com",
                          "X-APPLE-DS-WEB-SESSION-TOKEN=", "added=2; Domain=.icloud.com"}});
  // One answer carries three cases: "extra" belongs to another domain and is dropped, the empty
  // session token leaves "ds-1" in place, and "added" matches the domain and is stored.
  ASSERT_TRUE(service->Aliases(ctx, account));
  auto merged = Stored()->Cookies;
  EXPECT_EQ(merged.count("extra"), 0u);
  EXPECT_EQ(merged.at("X-APPLE-DS-WEB-SESSION-TOKEN"), "ds-1");
  EXPECT_EQ(merged.at("added"), "2");

  // An answer that expires every cookie: the session is gone for iCloud, and
  // the stored one keeps its cookies.
  peer.SetFault("list", {200,
                         R"({"success":true,"result":{"hmeEmails":[]}})",
                         false,
                         {"X-APPLE-WEBAUTH-TOKEN=x; Max-Age=0",
                          "X-APPLE-DS-WEB-SESSION-TOKEN=x; Expires=Thu, 01 Jan 1970 00:00:00 GMT",
                          "added=; Max-Age=-1"}});
  // The list itself answers 200 with a valid body, so the expired cookies alone decide the result.
  // They are expired in three ways: a zero Max-Age, a past Expires date and a negative Max-Age.
  EXPECT_TRUE(service->Aliases(ctx, account).error().Is(kSessionExpired));
  auto kept = Stored()->Cookies;
  // The three are the rotating token, the web session token and "added" from the step before.
  EXPECT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept.at("added"), "2");
  EXPECT_EQ(kept.at("X-APPLE-DS-WEB-SESSION-TOKEN"), "ds-1");
  // Rotated by the validation that came before the list.
  EXPECT_EQ(kept.at(ICloudPeer::kTokenCookie), peer.Token());
}

// Separates failures that may have taken effect from those with a clear answer. A 5xx status, an
// unreadable body or a timeout is uncertain; a 400, a redirect or a reply without success is
// kResponse; 403 and 421 mean the session expired.
TEST_F(ICloudServiceTest, ActionsAreSentOnceAndUncertainWhereTheOutcomeIsUnknown) {
  struct Case {
    const char* name;
    // Names both the endpoint that gets the fault and the one whose requests are counted
    // afterwards.
    std::string step;
    ICloudFault fault;
    ActionRequest request;
    const Code* code;
  };
  // The account id is left empty in these templates and filled in inside the loop. Create carries
  // a label and no alias id; the other two carry an id and no label.
  const ActionRequest create{"", "create", "", "Shopping"};
  const ActionRequest deactivate{"", "deactivate", "id-a", ""};
  const ActionRequest reactivate{"", "reactivate", "id-a", ""};
  const Case cases[] = {
      {"generate answers 503", "generate", {503}, create, &kActionUncertain},
      {"generate answers 400", "generate", {400}, create, &kResponse},
      {"generate answers no JSON", "generate", {.brokenBody = true}, create, &kActionUncertain},
      {"generate without success",
       "generate",
       {200, R"({"result":{"hme":"x@icloud.com"}})"},
       create,
       &kResponse},
      {"generate of another domain",
       "generate",
       {200, R"({"success":true,"result":"x@example.com"})"},
       create,
       &kResponse},
      // The token generate rotated is kept although the call ran out of time:
      // the cases after it would find the session expired otherwise.
      {"reserve times out", "reserve", {.stall = true}, create, &kActionUncertain},
      {"reserve answers 500", "reserve", {500}, create, &kActionUncertain},
      {"reserve answers 403", "reserve", {403}, create, &kSessionExpired},
      {"reserve answers success false",
       "reserve",
       {200, R"({"success":false})"},
       create,
       &kResponse},
      {"reserve answers no JSON", "reserve", {.brokenBody = true}, create, &kActionUncertain},
      {"deactivate answers 502", "deactivate", {502}, deactivate, &kActionUncertain},
      {"deactivate answers a redirect", "deactivate", {302}, deactivate, &kResponse},
      {"deactivate answers success false",
       "deactivate",
       {200, R"({"success":false})"},
       deactivate,
       &kResponse},
      {"reactivate answers 421", "reactivate", {421}, reactivate, &kSessionExpired},
  };
  // One session serves the whole table, so each case also relies on the one before it having kept
  // its rotated cookies.
  ASSERT_FALSE(Connect());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts "id-a" back as an active alias for each case, because deactivate and reactivate refuse
    // an id that is not listed.
    peer.SetAliases({{"a@icloud.com", "id-a", "A", true, ""}});
    peer.ClearFaults();
    peer.SetFault(c.step, c.fault);
    peer.ClearRequests();
    auto request = c.request;
    request.AccountID = account;
    // A stalled step is given 800 ms, long enough for the earlier requests to finish and the
    // stalled one to be reached. The other cases get 30 seconds so that the deadline plays no
    // part.
    auto [callCtx, cancel] =
        WithTimeout(ctx, std::chrono::milliseconds(c.fault.stall ? 800 : 30000));
    Error err = service->Change(callCtx, request);
    cancel();
    EXPECT_TRUE(err.Is(*c.code)) << err.Text();
    // Exactly one request proves two things: the faulted step was reached, and it was not retried.
    // Retrying an action whose outcome is unknown could carry it out twice.
    EXPECT_EQ(peer.Requests(c.step).size(), 1u);
  }
}

TEST_F(ICloudServiceTest, CreateReservesTheGeneratedAddressWithALabel) {
  ASSERT_FALSE(Connect());
  peer.SetNextAddress(" New@iCloud.com ");
  ASSERT_FALSE(service->Change(ctx, {account, "create", "", "  Shopping  "}));
  // An empty label is allowed and is replaced by one built from the clock: 12:34:56 becomes
  // "12:34", with the seconds dropped. The expected text relies on the suite's UTC setting.
  ASSERT_FALSE(service->Change(ctx, {account, "create", "", ""}));
  auto aliases = peer.Aliases();
  ASSERT_EQ(aliases.size(), 2u);
  EXPECT_EQ(aliases[0].hme, "new@icloud.com");
  EXPECT_EQ(aliases[0].label, "Shopping");
  EXPECT_EQ(aliases[0].note, "Created by Quorvel Linux");
  EXPECT_EQ(aliases[1].label, "Quorvel 2026-12-21 12:34");
  auto generate = peer.Requests("generate");
  ASSERT_FALSE(generate.empty());
  EXPECT_EQ(nlohmann::json::parse(generate[0].body), nlohmann::json({{"langCode", "en-us"}}));

  // Labels and identifiers are checked before anything is sent.
  peer.ClearRequests();
  // In order: a label one character over the limit of 80, a tab, the control character U+0085, a
  // byte that is not valid UTF-8, an unknown action, an id with a space and an empty id.
  const ActionRequest refused[] = {
      {account, "create", "", std::string(81, 'x')},
      {account, "create", "", "tab\there"},
      {account, "create", "", "\xc2\x85"},
      {account, "create", "", "\xff"},
      {account, "delete", "id-a", ""},
      {account, "deactivate", "bad id", ""},
      {account, "reactivate", "", ""},
  };
  for (const auto& request : refused) {
    EXPECT_TRUE(service->Change(ctx, request).Is(kAccountInvalid)) << request.Label;
  }
  EXPECT_TRUE(peer.Requests().empty());
  // Exactly 80 characters pass, which fixes the limit together with the refused 81 above.
  EXPECT_FALSE(service->Change(ctx, {account, "create", "", std::string(80, 'x')}));
}

// Checks the effect on the peer's own alias, not just the service's answer, in both directions.
TEST_F(ICloudServiceTest, DeactivateAndReactivateOnlyListedAliases) {
  peer.SetAliases({{"a@icloud.com", "id-a", "A", true, ""}});
  ASSERT_FALSE(Connect());
  ASSERT_FALSE(service->Change(ctx, {account, "deactivate", "id-a", ""}));
  EXPECT_FALSE(peer.Aliases()[0].active);
  ASSERT_FALSE(service->Change(ctx, {account, "reactivate", "id-a", ""}));
  EXPECT_TRUE(peer.Aliases()[0].active);
  // The body holds the id and nothing else; comparing parsed JSON keeps spacing out of the check.
  EXPECT_EQ(nlohmann::json::parse(peer.Requests("reactivate")[0].body),
            nlohmann::json({{"anonymousId", "id-a"}}));

  peer.ClearRequests();
  // The id is well formed, so it passes the local check and is looked up in the list. One list
  // request and no deactivate request show that the lookup is what refused it.
  EXPECT_TRUE(service->Change(ctx, {account, "deactivate", "id-unknown", ""}).Is(kAccountInvalid));
  EXPECT_EQ(peer.Requests("list").size(), 1u);
  EXPECT_TRUE(peer.Requests("deactivate").empty());
}

TEST_F(ICloudServiceTest, ListReadsFallbacksActiveStatesAndSorts) {
  ASSERT_FALSE(Connect());
  // The answer has no "success" field and is still accepted; an explicit false is refused further
  // down. The second entry uses the fallback names: "email", "id" and a label inside "metaData".
  const std::string list = R"({"result":{"hmeEmails":[
      {"hme":"Zed@icloud.com","anonymousId":"z","label":"Z"},
      {"email":"b@icloud.com","id":"b","metaData":{"label":"from meta"}},
      {"hme":"c@icloud.com","anonymousId":"c","state":"INACTIVE"},
      {"hme":"a@icloud.com","anonymousId":"a","status":"deleted"},
      {"hme":"d@icloud.com","anonymousId":"d","active":false},
      {"hme":"e@icloud.com","anonymousId":"e","isActive":false,"status":"active"},
      {"hme":"f@icloud.com","anonymousId":"f","state":"","status":"active","isActive":true}]}})";
  peer.SetFault("list", {200, list});
  auto aliases = service->Aliases(ctx, account);
  ASSERT_TRUE(aliases) << aliases.error().Text();
  // Active aliases come first, and each group is sorted by address in lower case. "f" is active
  // because its empty state is passed over, while "e" is inactive because isActive false outweighs
  // the status "active".
  const std::vector<Alias> expected = {
      {"b@icloud.com", "b", "from meta", true}, {"f@icloud.com", "f", "", true},
      {"zed@icloud.com", "z", "Z", true},       {"a@icloud.com", "a", "", false},
      {"c@icloud.com", "c", "", false},         {"d@icloud.com", "d", "", false},
      {"e@icloud.com", "e", "", false},
  };
  EXPECT_EQ(*aliases, expected);

  // A single bad entry refuses the whole list instead of being skipped. The rows cover an explicit
  // failure, a missing array, a repeated id, an address with a display name, an id with a space
  // and a top level that is not an object.
  const char* refused[] = {
      R"({"success":false,"result":{"hmeEmails":[]}})",
      R"({"success":true,"result":{}})",
      R"({"result":{"hmeEmails":[{"hme":"a@icloud.com","anonymousId":"x"},{"hme":"b@icloud.com","anonymousId":"x"}]}})",
      R"({"result":{"hmeEmails":[{"hme":"Jane <a@icloud.com>","anonymousId":"x"}]}})",
      R"({"result":{"hmeEmails":[{"hme":"a@icloud.com","anonymousId":"x y"}]}})",
      R"([1,2])",
  };
  for (const char* body : refused) {
    peer.SetFault("list", {200, body});
    EXPECT_TRUE(service->Aliases(ctx, account).error().Is(kResponse)) << body;
  }
}

// A second operation is turned away at once with kBusy; it does not queue behind the first.
TEST_F(ICloudServiceTest, OneOperationAtATimeAndStatusStaysLocal) {
  ASSERT_FALSE(Connect());
  peer.SetFault("list", {.stall = true});
  auto [slowCtx, cancel] = WithCancel(ctx);
  // Runs on another thread and stalls inside the list request. Waiting until the peer has seen
  // that request guarantees the operation is under way before the others are tried.
  auto slow = std::async(std::launch::async, [&] { return service->Aliases(slowCtx, account); });
  while (peer.Requests("list").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Any account: the lock is the whole service's.
  EXPECT_TRUE(service->Aliases(ctx, gmail).error().Is(kBusy));
  // The gmail account above would normally be refused as disconnected, so getting kBusy there
  // shows that the lock is tried before the account is checked.
  EXPECT_TRUE(service->Change(ctx, {account, "create", "", ""}).Is(kBusy));
  EXPECT_TRUE(Connect().Is(kBusy));
  // Ends the stalled request through its context; get() then waits for the thread, so the lock is
  // free again before the status check.
  cancel();
  EXPECT_TRUE(slow.get().error().Is(Canceled));

  peer.ClearRequests();
  // Status is answered from the stored session, so it works without the network. Its result
  // carries the error and the status side by side.
  auto status = service->Status(ctx, account);
  EXPECT_FALSE(status.Err) << status.Err.Text();
  EXPECT_TRUE(status.Status.Configured);
  EXPECT_EQ(status.Status.Host, "icloud.com");
  EXPECT_EQ(status.Status.AppleID, "jane@icloud.com");
  EXPECT_TRUE(peer.Requests().empty());
}

TEST_F(ICloudServiceTest, AccountsAndSessionsAreCheckedFirst) {
  // Three different refusals: an account of another provider, an id that is not a UUID, and a
  // valid UUID that no account has.
  EXPECT_TRUE(service->Status(ctx, gmail).Err.Is(kAccountDisconnected));
  EXPECT_TRUE(service->Status(ctx, "not-a-uuid").Err.Is(kAccountInvalid));
  EXPECT_TRUE(service->Status(ctx, NewUUID()).Err.Is(kNotFound));
  // Having no session is a normal state for Status, which reports it as not configured. Aliases
  // cannot work without one and fails with kSessionRequired.
  auto none = service->Status(ctx, account);
  EXPECT_FALSE(none.Err);
  EXPECT_FALSE(none.Status.Configured);
  EXPECT_TRUE(service->Aliases(ctx, account).error().Is(kSessionRequired));
  EXPECT_TRUE(service->Aliases(ctx, gmail).error().Is(kAccountDisconnected));

  // Written straight to the session store, past the service's checks: readable JSON that lacks the
  // cookies and client id a session needs.
  ASSERT_FALSE(files->Put(ctx, account, R"({"host":"icloud.com","appleId":"jane@icloud.com"})"));
  auto broken = service->Status(ctx, account);
  EXPECT_TRUE(broken.Err.Is(kSessionInvalid));
  EXPECT_FALSE(broken.Status.Configured);
  // The Apple ID is still reported from the broken record, even though the session counts as not
  // configured.
  EXPECT_EQ(broken.Status.AppleID, "jane@icloud.com");
  EXPECT_TRUE(service->Aliases(ctx, account).error().Is(kSessionInvalid));
  EXPECT_TRUE(peer.Requests().empty());

  // Forget also works on a session that cannot be used, and repeating it with nothing left to
  // remove is no error.
  EXPECT_FALSE(service->Forget(ctx, account));
  EXPECT_FALSE(service->Forget(ctx, account));
  EXPECT_TRUE(service->Forget(ctx, "x").Is(kAccountInvalid));
}

// Imports a session without contacting iCloud, uses it, then searches the files it leaves behind
// for the cookie values.
TEST_F(ICloudServiceTest, AnImportedSessionListsAndNoCookieReachesAPlainFile) {
  peer.SetAliases({{"a@icloud.com", "id-a", "A", true, ""}});
  // The token is the peer's current one, so the validation that comes with the first listing
  // accepts it.
  const Cookies cookies = {{ICloudPeer::kTokenCookie, peer.Token()},
                           {"X-APPLE-DS-WEB-SESSION-TOKEN", "ds-secret-1"}};
  ASSERT_FALSE(service->ImportSession(ctx, account, "icloud.com", "jane@icloud.com", cookies));
  EXPECT_TRUE(peer.Requests().empty());
  // An import has no validation answer to take the DSID from. It stays empty until Aliases
  // validates and saves it, as checked below.
  EXPECT_TRUE(Stored()->DSID.empty());
  auto aliases = service->Aliases(ctx, account);
  ASSERT_TRUE(aliases) << aliases.error().Text();
  ASSERT_EQ(aliases->size(), 1u);
  EXPECT_EQ(Stored()->DSID, "1234567890");

  // Covers everything under the data directory, which holds both the database and the session
  // store. The raw bytes are searched, so a value inside a binary file is found too.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data)) {
    if (!entry.is_regular_file()) continue;
    const std::string bytes = testsupport::ReadFile(entry.path());
    // The token is read from the peer again because listing has rotated it since the import; this
    // is the value the stored session now holds.
    for (const std::string& secret : {peer.Token(), std::string("ds-secret-1")}) {
      EXPECT_EQ(bytes.find(secret), std::string::npos) << entry.path();
    }
  }
}

// The account service's remote hook as the composition root wires it.
class NoServer : public accounts::Receiver {
 public:
  // Returns an empty Error, which means success, so no mail server is needed.
  Error Check(const Context&, const accounts::Profile&, std::string_view) override { return {}; }
};

// Disconnecting goes through the account service, which knows nothing of iCloud itself; the
// attached hook is what removes the session.
TEST_F(ICloudServiceTest, DisconnectingTheAccountForgetsItsSession) {
  ASSERT_FALSE(Connect());
  // Uses the same secret service as the session store, under a prefix of its own.
  auto vault = std::make_shared<credentials::Vault>(secrets, "Quorvel/IMAP/");
  accounts::Service accounts(store, vault, std::make_shared<NoServer>());
  // Must be attached before Disconnect is called, or the account would be disconnected with its
  // iCloud session left in storage.
  accounts.AttachRemote(std::make_shared<app::ICloudDisconnect>(service, nullptr));
  ASSERT_FALSE(accounts.Disconnect(ctx, account));
  EXPECT_FALSE(Stored());
  // The account still exists, so the answer is kAccountDisconnected and not kNotFound.
  EXPECT_TRUE(service->Status(ctx, account).Err.Is(kAccountDisconnected));
}

}  // namespace
}  // namespace quorvel::icloud
