/*
 * Signs in to the test relay through the relay service, then reads stored sessions back, refreshes
 * them and checks both sides: what the caller gets and what the relay recorded. A test sets
 * accounts, a token lifetime or a fault on the peer, calls Login or authorize, and compares the
 * result with the peer's request log, its live and revoked tokens and the session folder. The
 * fixture's service() builds a new service on every call, so what one call leaves for the next has
 * to pass through the session files or the peer. A fault must be set before the call that is to
 * meet it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/codes.h"
#include "core/uuid.h"
#include "integration/relay/relay_rig.h"

namespace quorvel::relay {
namespace {

using namespace std::chrono_literals;
using testsupport::RelayFault;
using testsupport::RelayOp;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, in which no search finds anything, so a caller must assert that the file exists before
// it checks that something is absent.
std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class LoginTest : public RelayRig {
 protected:
  // Has to name the same folder that the rig hands to its OAuthStore, or the counts below would
  // look in the wrong place.
  std::filesystem::path SessionFolder() const { return data / "quorvel"; }

  std::size_t StoredSessions() const {
    // Iterating a folder that does not exist would throw; before any session is stored the answer
    // is simply 0.
    if (!std::filesystem::exists(SessionFolder())) return 0;
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(SessionFolder())) {
      // The comparison adds 1 for a .bin file and 0 for anything else in the folder.
      n += entry.path().extension() == ".bin";
    }
    return n;
  }

  // Logs in and returns the connection identifier.
  std::string SignedIn() {
    // A fatal assertion cannot be used in a function that returns a value, so a failed login is
    // recorded here and the caller goes on with an empty identifier.
    auto catalog = service().Login(ctx, Login());
    EXPECT_TRUE(catalog) << catalog.error().Text();
    return catalog ? catalog->ConnectionID : "";
  }
};

TEST_F(LoginTest, SignsInReadsTheCatalogueAndStoresTheSessionProtected) {
  peer().AddAccount(
      {.id = "g1", .provider = "gmail", .email = "a@gmail.com", .name = "A", .note = "ready"});
  // This account is not ready and must still be listed, as the second candidate.
  peer().AddAccount(
      {.id = "box@example.com", .provider = "quorvel", .email = "box@example.com", .ready = false});
  LoginRequest request = Login();
  auto catalog = service().Login(ctx, request);
  ASSERT_TRUE(catalog) << catalog.error().Text();
  EXPECT_TRUE(ValidUUID(catalog->ConnectionID));
  ASSERT_EQ(catalog->Accounts.size(), 2u);
  EXPECT_EQ(catalog->Accounts[0].Note, "ready");
  EXPECT_FALSE(catalog->Accounts[1].Ready);

  auto signIn = peer().Requests(RelayOp::SignIn);
  ASSERT_EQ(signIn.size(), 1u);
  // No token exists yet at sign-in, so the request must go out without an Authorization header.
  EXPECT_EQ(signIn[0].Header("Authorization"), "");
  EXPECT_EQ(signIn[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(signIn[0].Header("Accept"), "application/json");
  // Compares the whole body, so an added or missing field fails as well. The empty mfaCode is
  // sent, not left out.
  EXPECT_EQ(signIn[0].Json(), (nlohmann::json{{"client", "desktop"},
                                              {"deviceName", "Quorvel Linux"},
                                              {"email", kOwner},
                                              {"password", kPassword},
                                              {"mfaCode", ""}}));
  auto live = peer().LiveRefreshTokens();
  ASSERT_EQ(live.size(), 1u);
  auto listed = peer().Requests(RelayOp::Catalogue);
  ASSERT_EQ(listed.size(), 1u);
  // rfind with position 0 matches only at the start, which makes this a prefix test.
  EXPECT_EQ(listed[0].Header("Authorization").rfind("Bearer qvdat_", 0), 0u);
  EXPECT_TRUE(peer().RevokedTokens().empty());

  // One protected file named by the connection; no token in it in the clear.
  std::filesystem::path file = SessionFolder() / (catalog->ConnectionID + ".bin");
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(StoredSessions(), 1u);
  std::string onDisk = FileText(file);
  EXPECT_EQ(onDisk.find(live[0]), std::string::npos);
  // "qvd" begins both token prefixes, qvdat_ and qvdrt_, so this one search covers access and
  // refresh tokens.
  EXPECT_EQ(onDisk.find("qvd"), std::string::npos);
  EXPECT_EQ(onDisk.find(kOwner), std::string::npos);

  // This is a new service object, so the session it returns was read back from the protected file.
  auto session = service().authorize(ctx, catalog->ConnectionID);
  ASSERT_TRUE(session) << session.error().Text();
  EXPECT_EQ(session->RefreshToken, live[0]);
  // The request's origin ended in "/api/"; the session keeps the bare origin.
  EXPECT_EQ(session->Origin, peer().Origin());
  EXPECT_EQ(session->User.ID, userID);
  EXPECT_EQ(service().localOrigin(ctx, catalog->ConnectionID), peer().Origin());
  // An identifier with no stored session gives an empty origin.
  EXPECT_EQ(service().localOrigin(ctx, NewUUID()), "");
}

TEST_F(LoginTest, SecondFactorCodeReachesTheRelay) {
  // The third argument is the code that the peer then demands from this user at sign-in.
  peer().AddUser("mfa@example.com", "pw", "246810");
  LoginRequest request = Login();
  request.Email = "mfa@example.com";
  request.Password = "pw";
  auto refused = service().Login(ctx, request);
  ASSERT_FALSE(refused);
  // Leaving out the code is reported like any other refused sign-in, with no code of its own.
  EXPECT_EQ(accounts::FailureOf(refused.error())->Code, "QUORVEL_AUTH");
  request.MFACode = "246810";
  EXPECT_TRUE(service().Login(ctx, request));
  // Index 1, because the refused attempt also reached the relay and is request 0.
  EXPECT_EQ(peer().Requests(RelayOp::SignIn)[1].Json()["mfaCode"], "246810");
}

TEST_F(LoginTest, BadInputIsRefusedWithoutNetworkAccess) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*change)(LoginRequest&);
  };
  // Each case spoils one field of a request that is otherwise valid, so the refusal can only come
  // from that field. The lengths are one over the limit named in the case: 255, 1025 and 129
  // bytes. The appended origins become ".../api/mail" and ".../api/?a=1", since the fixture's
  // origin already ends in "/api/".
  const Case cases[] = {
      {"http origin", [](LoginRequest& r) { r.Origin = "http://127.0.0.1:1"; }},
      {"origin with a path", [](LoginRequest& r) { r.Origin += "mail"; }},
      {"origin with a query", [](LoginRequest& r) { r.Origin += "?a=1"; }},
      {"email over 254 bytes", [](LoginRequest& r) { r.Email = std::string(255, 'a'); }},
      {"empty password", [](LoginRequest& r) { r.Password.clear(); }},
      {"password over 1024 bytes", [](LoginRequest& r) { r.Password = std::string(1025, 'p'); }},
      {"code over 128 bytes", [](LoginRequest& r) { r.MFACode = std::string(129, '1'); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoginRequest request = Login();
    c.change(request);
    auto catalog = service().Login(ctx, request);
    ASSERT_FALSE(catalog);
    EXPECT_TRUE(catalog.error().Is(kAccountInvalid));
  }
  // Checked once after the loop, as a request sent by any of the cases would still be in the log.
  EXPECT_TRUE(peer().Requests().empty());
}

TEST_F(LoginTest, UnusableSessionsAreAuthFailures) {
  const std::string user = R"("user":{"id":")" + userID + R"(","email":"owner@example.com"})";
  const std::string access = "qvdat_" + std::string(30, 'a');
  const std::string refresh = "qvdrt_" + std::string(30, 'b');
  // Each body departs from a usable session in one point. "zzzzz_" is as long as "qvdat_", so only
  // the prefix is wrong there, not the length; 86401 is one more than the seconds in a day.
  const std::pair<const char*, std::string> cases[] = {
      {"access token without its prefix", R"({"accessToken":"zzzzz_)" + std::string(30, 'a') +
                                              R"(","refreshToken":")" + refresh +
                                              R"(","expiresIn":60,)" + user + "}"},
      {"lifetime 0", R"({"accessToken":")" + access + R"(","refreshToken":")" + refresh +
                         R"(","expiresIn":0,)" + user + "}"},
      {"lifetime 86401", R"({"accessToken":")" + access + R"(","refreshToken":")" + refresh +
                             R"(","expiresIn":86401,)" + user + "}"},
      {"no user",
       R"({"accessToken":")" + access + R"(","refreshToken":")" + refresh + R"(","expiresIn":60})"},
  };
  for (const auto& [name, body] : cases) {
    SCOPED_TRACE(name);
    peer().SetFault(RelayOp::SignIn, {.body = body});
    auto catalog = service().Login(ctx, Login());
    ASSERT_FALSE(catalog);
    EXPECT_TRUE(catalog.error().Is(kAuthFailed));
  }
  // The session is judged before it is used: no catalogue request is made with it and nothing is
  // stored.
  EXPECT_TRUE(peer().Requests(RelayOp::Catalogue).empty());
  EXPECT_EQ(StoredSessions(), 0u);
}

TEST_F(LoginTest, StatusesMapToTheirFailuresAndRedirectsAreNotFollowed) {
  const std::pair<int, const char*> cases[] = {
      {401, "QUORVEL_AUTH"},     {403, "QUORVEL_PERMISSION"}, {404, "QUORVEL_NOT_FOUND"},
      {409, "QUORVEL_CONFLICT"}, {429, "QUORVEL_RATE_LIMIT"}, {500, "QUORVEL_FAILED"},
      {302, "QUORVEL_FAILED"},   {307, "QUORVEL_FAILED"},
  };
  for (const auto& [status, code] : cases) {
    SCOPED_TRACE(status);
    // The fault sits on the catalogue, so the sign-in before it succeeds and the status meets a
    // request that carries a token.
    peer().SetFault(RelayOp::Catalogue, {.status = status});
    auto catalog = service().Login(ctx, Login());
    ASSERT_FALSE(catalog);
    // FailureOf gives the public code chosen by status. The error's own text is a different
    // string: for 404 it is QUORVEL_API_ERROR, as the next test shows.
    EXPECT_EQ(accounts::FailureOf(catalog.error())->Code, code);
  }
  // The redirect's target (on the relay itself) never saw a request, so the
  // bearer token went nowhere but the catalogue.
  EXPECT_TRUE(peer().Requests(RelayOp::Unknown).empty());
  EXPECT_EQ(StoredSessions(), 0u);
}

TEST_F(LoginTest, ACatalogueThatFailsRevokesTheNewSession) {
  // Builds {"accounts":[{"id":"a0"},...,{"id":"a500"}]}; the comma goes before every entry but the
  // first.
  const std::string many = [] {
    std::string list = R"({"accounts":[)";
    for (int i = 0; i < 501; ++i)
      list += std::string(i ? "," : "") + R"({"id":"a)" + std::to_string(i) + R"("})";
    return list + "]}";
  }();
  struct Case {
    const char* name;
    RelayFault fault;
    const char* code;  // the error's own text: the relay's failure or a shared code
  };
  // The last body holds 16 << 20 = 16777216 padding characters, so the JSON around them takes it
  // over 16 MiB. Its account list is empty, which leaves size as the only reason to refuse it.
  const Case cases[] = {
      {"not found", {.status = 404}, "QUORVEL_API_ERROR"},
      {"not JSON", {.body = "<html>"}, "MESSAGE_INVALID"},
      {"wrong type", {.body = R"({"accounts":"none"})"}, "MESSAGE_INVALID"},
      {"501 candidates", {.body = many}, "MESSAGE_TOO_LARGE"},
      {"over 16 MiB",
       {.body = R"({"accounts":[],"pad":")" + std::string(16 << 20, 'x') + "\"}"},
       "MESSAGE_TOO_LARGE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer().SetFault(RelayOp::Catalogue, c.fault);
    auto catalog = service().Login(ctx, Login());
    ASSERT_FALSE(catalog);
    EXPECT_EQ(catalog.error().Text(), c.code);
    // The peer's logs grow over the loop, so the totals are compared: after the third case three
    // sign-ins must have led to three revocations.
    auto issued = peer().Requests(RelayOp::SignIn).size();
    EXPECT_EQ(peer().RevokedTokens().size(), issued);
  }
  EXPECT_TRUE(peer().LiveRefreshTokens().empty());
  EXPECT_EQ(StoredSessions(), 0u);
}

TEST_F(LoginTest, TheRevokeGoesOutWhenTheCallerCancelled) {
  // Keeps the catalogue request open long enough for the cancellation to arrive while it is
  // waiting.
  peer().SetFault(RelayOp::Catalogue, {.stall = 10s});
  auto [callCtx, cancel] = WithCancel(ctx);
  // Waits until the peer has logged the catalogue request. By then the sign-in has issued a
  // session, so the cancellation cannot come too early to leave one behind.
  std::thread canceller([&, cancel = cancel] {
    while (peer().Requests(RelayOp::Catalogue).empty()) std::this_thread::sleep_for(5ms);
    cancel();
  });
  auto catalog = service().Login(callCtx, Login());
  // Joined before the first ASSERT: a fatal failure returns from the test, and destroying a thread
  // that is still joinable ends the process.
  canceller.join();
  ASSERT_FALSE(catalog);
  // The caller sees its own cancellation, although the revoke still went out after callCtx had
  // ended.
  EXPECT_TRUE(catalog.error().Is(Canceled));
  // The one revoke named the session the sign-in issued: none is left live.
  EXPECT_EQ(peer().RevokedTokens().size(), 1u);
  EXPECT_TRUE(peer().LiveRefreshTokens().empty());
  EXPECT_EQ(StoredSessions(), 0u);
}

TEST_F(LoginTest, RefreshesOnlyWithinAMinuteOfExpiryAndStoresTheRotation) {
  // With 120 seconds left the token is more than a minute from expiry and is used as it is; the 30
  // seconds set further down are always inside that minute.
  peer().SetExpiresIn(120);
  std::string lasting = SignedIn();
  ASSERT_TRUE(service().authorize(ctx, lasting));
  EXPECT_TRUE(peer().Requests(RelayOp::Refresh).empty());

  peer().SetExpiresIn(30);
  std::string brief = SignedIn();
  auto session = service().authorize(ctx, brief);
  ASSERT_TRUE(session) << session.error().Text();
  auto refreshes = peer().Requests(RelayOp::Refresh);
  ASSERT_EQ(refreshes.size(), 1u);
  // The refresh token travels in the body, and the access token about to expire is not sent.
  EXPECT_EQ(refreshes[0].Header("Authorization"), "");
  // The rotated pair is what the store now holds, and the relay accepts it.
  auto again = service().authorize(ctx, brief);
  ASSERT_TRUE(again) << again.error().Text();
  // The new token also lives for 30 seconds, so the second authorize refreshes again. It must
  // present the refresh token that the first refresh returned, which proves that the rotation was
  // stored.
  EXPECT_EQ(peer().Requests(RelayOp::Refresh)[1].Json()["refreshToken"], session->RefreshToken);
  EXPECT_NE(session->RefreshToken, refreshes[0].Json()["refreshToken"]);
  EXPECT_TRUE(
      service().AuthorizedJSON(ctx, brief, "GET", "/api/desktop/accounts", nullptr, nullptr).ok());
}

TEST_F(LoginTest, ARefreshForAnotherUserLeavesTheStoredSessionAlone) {
  peer().SetExpiresIn(30);
  std::string connection = SignedIn();
  auto before = files->Get(ctx, connection);
  ASSERT_TRUE(before);
  // Copied out as text so that the stored record can be compared byte for byte later.
  std::string beforeText(before->view());
  peer().AddUser("other@example.com", "pw");
  // The answer is a well-formed session that the peer really issued, but to another user, so only
  // the user can be the reason to refuse it.
  peer().SetFault(RelayOp::Refresh,
                  {.body = peer().IssueSession("other@example.com").dump(), .times = 1});
  auto session = service().authorize(ctx, connection);
  ASSERT_FALSE(session);
  EXPECT_TRUE(session.error().Is(kAuthFailed));
  auto after = files->Get(ctx, connection);
  ASSERT_TRUE(after);
  // The record is neither overwritten with the other user's tokens nor removed.
  EXPECT_EQ(std::string(after->view()), beforeText);

  // A refused refresh keeps the relay's own failure code, unlike the mismatch above, which is the
  // shared kAuthFailed.
  peer().SetFault(RelayOp::Refresh, {.status = 401, .times = 1});
  auto refused = service().authorize(ctx, connection);
  ASSERT_FALSE(refused);
  EXPECT_EQ(accounts::FailureOf(refused.error())->Code, "QUORVEL_AUTH");
}

TEST_F(LoginTest, MissingOrDamagedSessionsAreUnavailable) {
  // An identifier of the wrong form is invalid input; a well-formed one with nothing stored is an
  // unavailable credential.
  EXPECT_TRUE(service().authorize(ctx, "not-a-uuid").error().Is(kAccountInvalid));
  EXPECT_TRUE(service().authorize(ctx, NewUUID()).error().Is(kCredentialUnavailable));
  std::string damaged = NewUUID();
  // Put returns an error value, so false means stored. The record is valid JSON, but its access
  // token lacks the prefix and the other fields are absent.
  ASSERT_FALSE(files->Put(ctx, damaged, R"({"origin":"https://x","accessToken":"short"})"));
  EXPECT_TRUE(service().authorize(ctx, damaged).error().Is(kCredentialUnavailable));
  // The origin can still be read from a record whose tokens are unusable.
  EXPECT_EQ(service().localOrigin(ctx, damaged), "https://x");
}

}  // namespace
}  // namespace quorvel::relay
