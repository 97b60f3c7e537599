// The token requests against the test authority: answers that are not a
// usable token set (through the error table, bounded, never followed), a
// stall and a dead host, the refresh's scope and kept members, and the
// import's mapping onto account-level codes.
#include "adapters/providers/microsoft/token_client.h"

#include <gtest/gtest.h>

#include "adapters/providers/microsoft/errors.h"
#include "core/codes.h"
#include "support/process.h"
#include "support/test_authority.h"

namespace quorvel::microsoft {
namespace {

using std::chrono::milliseconds;
using testsupport::TestAuthority;
using testsupport::TokenFault;

const char kImap[] = "https://outlook.office.com/IMAP.AccessAsUser.All";
const char kSmtp[] = "https://outlook.office.com/SMTP.Send";

// Members are appended inside the object and must start with a comma: passing ,"expires_in":3600
// yields access_token, token_type and expires_in in one object.
std::string Body(const std::string& members) {
  return R"({"access_token":"at-1","token_type":"Bearer")" + members + "}";
}

class TokenClientTest : public ::testing::Test {
 protected:
  // The route is a parameter so that a test can send the same configuration to a port where
  // nothing listens.
  Config ConfigFor(const std::string& connectTo) {
    Config config;
    config.authorityHost = testsupport::kTestAuthorityHost;
    config.clientID = testsupport::kTestClientID;
    config.connectTo = {connectTo};
    // Short, so that an authority stalling for 3000 ms is given up on quickly; an ordinary answer
    // has to arrive within it.
    config.tokenTimeout = milliseconds(400);
    return config;
  }

  // The code, redirect and verifier are made up, because its caller scripts the authority's answer
  // first.
  Result<Token> Exchange(const Context& ctx = Context::Background()) {
    return client.exchange(ctx, "code-1", "http://localhost:1234", "verifier");
  }

  // Declared before the client, whose initializer asks it for its address. Each test gets a new
  // authority, so no recorded requests or scripted answers carry over.
  TestAuthority authority;
  TokenClient client{ConfigFor(authority.ConnectTo())};
};

TEST_F(TokenClientTest, UnusableAnswers) {
  // A fault lists status, body, redirect target and delay. Most rows spoil one thing in an
  // otherwise good answer: lifetimes of 30 and 90000 seconds are both refused, while 3600 is used
  // as the good value. The long row's padding alone is 131072 bytes, so the whole body is over 128
  // KiB.
  struct Case {
    const char* name;
    TokenFault fault;
    const Code* code;
  } cases[] = {
      {"no refresh token", {200, Body(R"(,"expires_in":3600)")}, &kMicrosoftRefreshTokenMissing},
      {"expires_in 30", {200, Body(R"(,"expires_in":30,"refresh_token":"r")")}, &kResponse},
      {"expires_in 90000", {200, Body(R"(,"expires_in":90000,"refresh_token":"r")")}, &kResponse},
      {"type mac",
       {200, R"({"access_token":"a","token_type":"mac","expires_in":3600,"refresh_token":"r"})"},
       &kResponse},
      {"invalid_grant", {400, R"({"error":"invalid_grant"})"}, &kReauthorize},
      {"access_denied", {401, R"({"error":"access_denied"})"}, &kDenied},
      {"invalid_client", {401, R"({"error":"invalid_client"})"}, &kConfiguration},
      {"a 500 without a body", {500, ""}, &kResponse},
      {"a 302 not followed",
       {302, "", "https://login.example.com/common/oauth2/v2.0/token?moved=1"},
       &kResponse},
      {"a body past 128 KiB",
       {200, Body(R"(,"expires_in":3600,"refresh_token":"r","pad":")" + std::string(131072, 'x') +
                  "\"")},
       &kResponse},
      {"a stall", {200, Body(R"(,"expires_in":3600)"), "", milliseconds(3000)}, &kNetwork},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Counted afresh for each row, since the authority keeps the requests of the earlier rows.
    const auto before = authority.TokenRequests().size();
    authority.Script(c.fault);
    auto token = Exchange();
    ASSERT_FALSE(token);
    EXPECT_TRUE(token.error().Is(*c.code)) << token.error().Text();
    // Exactly one request: the redirect's target was never asked.
    EXPECT_EQ(authority.TokenRequests().size(), before + 1);
  }
}

TEST_F(TokenClientTest, CallerEndsFirst) {
  authority.Script({200, Body(R"(,"expires_in":3600)"), "", milliseconds(3000)});
  // Three limits compete: the caller's 200 ms, the 3000 ms stall and this client's 20 seconds. The
  // caller's comes first, and the error must be its own DeadlineExceeded and not the kNetwork that
  // the client's timeout gives.
  TokenClient patient([this] {
    auto config = ConfigFor(authority.ConnectTo());
    config.tokenTimeout = milliseconds(20'000);
    return config;
  }());
  auto [ctx, cancel] = WithTimeout(Context::Background(), milliseconds(200));
  auto token = patient.exchange(ctx, "code", "http://localhost:1", "v");
  cancel();
  ASSERT_FALSE(token);
  EXPECT_TRUE(token.error().Is(DeadlineExceeded));
}

TEST_F(TokenClientTest, NoAuthorityIsANetworkFailure) {
  // The string maps the authority's host and port 443 to a free local port, so the connection
  // fails although the fixture's authority is running.
  TokenClient unreachable(ConfigFor(std::string(testsupport::kTestAuthorityHost) +
                                    ":443:127.0.0.1:" + std::to_string(testsupport::FreePort())));
  auto token = unreachable.exchange(Context::Background(), "c", "http://localhost:1", "v");
  ASSERT_FALSE(token);
  EXPECT_TRUE(token.error().Is(kNetwork));
  // The same failure has another code here: exchange reports the flow's kNetwork, while
  // ImportToken answers with the account-level kConnectionFailed.
  auto imported =
      unreachable.ImportToken(Context::Background(), testsupport::kTestClientID, "common", "rt");
  ASSERT_FALSE(imported);
  EXPECT_TRUE(imported.error().Is(kConnectionFailed));
}

TEST_F(TokenClientTest, RefreshAsksForTheSendScopeOnlyWhenHeld) {
  // Granted without the send scope, yet the first row expects the request to ask for it: the scope
  // sent is derived from the stored set, not from what the authority granted.
  const auto issued =
      authority.IssueFor("alice@outlook.com", "offline_access " + std::string(kImap));
  struct Case {
    const char* name;
    std::string storedScope;
    std::string asked;
  } cases[] = {
      {"with send", std::string(kImap) + " " + kSmtp,
       "offline_access " + std::string(kImap) + " " + kSmtp},
      {"without send", kImap, "offline_access " + std::string(kImap)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // ClientID and Authority stay empty, so the request falls back to the configured application
    // and the common tenant, as the client_id and path checks below confirm.
    Token stored;
    stored.Refresh = issued.refresh;
    stored.Scope = c.storedScope;
    auto fresh = client.refresh(Context::Background(), stored);
    ASSERT_TRUE(fresh) << fresh.error().Text();
    // A copy of the form, so operator[] can be used on it; a missing member then reads as an empty
    // string and fails the comparison.
    auto form = authority.TokenRequests().back().form;
    EXPECT_EQ(form["grant_type"], "refresh_token");
    EXPECT_EQ(form["scope"], c.asked);
    EXPECT_EQ(form["client_id"], testsupport::kTestClientID);
    EXPECT_EQ(authority.TokenRequests().back().path, "/common/oauth2/v2.0/token");
    // The authority rotates nothing: the old refresh token is kept.
    EXPECT_EQ(fresh->Refresh, issued.refresh);
    EXPECT_NE(fresh->Access, issued.access);
  }
  // An answer without a scope keeps the stored one.
  authority.Script({200, Body(R"(,"expires_in":3600,"refresh_token":"rt-new")")});
  // The scripted answer has a new refresh token and no scope: the first replaces the stored value
  // and the second leaves it in place.
  Token stored;
  stored.Refresh = issued.refresh;
  stored.Scope = kImap;
  auto fresh = client.refresh(Context::Background(), stored);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->Scope, kImap);
  EXPECT_EQ(fresh->Refresh, "rt-new");
}

TEST_F(TokenClientTest, RefreshUsesTheSetsOwnApplication) {
  Token stored;
  stored.ClientID = "11111111-2222-4333-8444-555555555555";
  // The tenant becomes the first segment of the token path, and the set's own ClientID wins over
  // the configured one.
  stored.Authority = "consumers";
  stored.Refresh = "rt";
  authority.Script({400, R"({"error":"invalid_grant"})"});
  auto fresh = client.refresh(Context::Background(), stored);
  ASSERT_FALSE(fresh);
  EXPECT_TRUE(fresh.error().Is(kReauthorize));
  auto request = authority.TokenRequests().back();
  EXPECT_EQ(request.path, "/consumers/oauth2/v2.0/token");
  EXPECT_EQ(request.form["client_id"], stored.ClientID);

  // This tenant name is refused with kConfiguration before the network is touched, so the request
  // count must not move.
  stored.Authority = "contoso.example";
  const auto before = authority.TokenRequests().size();
  fresh = client.refresh(Context::Background(), stored);
  ASSERT_FALSE(fresh);
  EXPECT_TRUE(fresh.error().Is(kConfiguration));
  EXPECT_EQ(authority.TokenRequests().size(), before) << "no request for a bad tenant";
}

TEST_F(TokenClientTest, ImportMapsOntoAccountCodes) {
  const auto issued = authority.IssueFor("bob@outlook.com", kImap);
  auto imported = client.ImportToken(Context::Background(), testsupport::kTestClientID, "common",
                                     issued.refresh);
  ASSERT_TRUE(imported) << imported.error().Text();
  EXPECT_FALSE(imported->Access.empty());
  auto form = authority.TokenRequests().back().form;
  // Unlike refresh, an import sends no scope member at all.
  EXPECT_EQ(form.count("scope"), 0u);
  Token set;
  // Decode returns an error that is false on success. The imported TokenSet is itself JSON,
  // encoded like the sets the vault stores.
  ASSERT_FALSE(json::Decode(imported->TokenSet, kMaxTokenBody, set));
  EXPECT_EQ(set.Refresh, issued.refresh) << "the given refresh token is kept";
  EXPECT_EQ(set.Access, imported->Access);

  // Rows without a fault either fail the argument check, giving kAccountInvalid, or reach the
  // authority, which does not know rt-unknown. Revoked, denied and misconfigured all become
  // kMicrosoftReauthorize, whereas exchange keeps them apart; an unusable answer stays kResponse.
  struct Case {
    const char* name;
    std::string application, tenant, refresh;
    std::optional<TokenFault> fault;
    const Code* code;
  } cases[] = {
      {"bad application", "app", "common", "rt", std::nullopt, &kAccountInvalid},
      {"bad tenant", testsupport::kTestClientID, "x", "rt", std::nullopt, &kAccountInvalid},
      {"empty refresh token", testsupport::kTestClientID, "common", "", std::nullopt,
       &kAccountInvalid},
      {"refresh token with a space", testsupport::kTestClientID, "common", "r t", std::nullopt,
       &kAccountInvalid},
      {"revoked", testsupport::kTestClientID, "common", "rt-unknown", std::nullopt,
       &kMicrosoftReauthorize},
      {"denied", testsupport::kTestClientID, "common", "rt",
       TokenFault{400, R"({"error":"access_denied"})"}, &kMicrosoftReauthorize},
      {"misconfigured", testsupport::kTestClientID, "common", "rt",
       TokenFault{400, R"({"error":"unauthorized_client"})"}, &kMicrosoftReauthorize},
      {"unusable", testsupport::kTestClientID, "common", "rt", TokenFault{200, "{}"}, &kResponse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fault) authority.Script(*c.fault);
    auto result = client.ImportToken(Context::Background(), c.application, c.tenant, c.refresh);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().Is(*c.code)) << result.error().Text();
  }
}

}  // namespace
}  // namespace quorvel::microsoft
