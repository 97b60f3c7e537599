/*
 * Checks that the RelayPeer test server acts as a usable relay API: sign-in and token rotation,
 * account credentials, message paging, sending, and injected faults. The fixture owns one peer and
 * one HTTP client; Call performs a request, and SignIn builds on it to obtain the tokens that
 * later calls send as a bearer. Tests first fill the peer through its own methods, then act over
 * HTTP, and compare the answers with what the peer has stored or recorded. A user must be added
 * before SignIn is called.
 */
#include "support/relay_peer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "adapters/http/client.h"
#include "core/uuid.h"
#include "support/test_ca.h"

namespace quorvel::testsupport {
namespace {

using nlohmann::json;

// Speaks to the peer with the program's own HTTP client over verified TLS.
class RelayPeerTest : public ::testing::Test {
 protected:
  // Runs before the test body, so the shared CA exists before the first request is made.
  void SetUp() override { SharedTestCA(); }

  // Sends one request and returns whatever HTTP status comes back, so a 401 or 404 is a normal
  // result. Just a failed exchange is recorded as a test failure, and the caller then gets a
  // default Response. A null body sends neither content nor a Content-Type header.
  http::Response Call(const std::string& method, const std::string& target,
                      const json& body = nullptr, const std::string& bearer = "") {
    http::Request request;
    request.method = method;
    // The target is appended as it stands, so callers must percent-encode query values themselves.
    request.url = peer_.Origin() + target;
    request.headers.push_back({"Accept", "application/json"});
    if (!bearer.empty()) request.headers.push_back({"Authorization", "Bearer " + bearer});
    if (!body.is_null()) {
      request.headers.push_back({"Content-Type", "application/json"});
      request.body = body.dump();
    }
    auto response = client_.Do(Context::Background(), request);
    EXPECT_TRUE(response) << response.error().Text();
    return response ? *response : http::Response{};
  }

  // Uses a fixed address and password, so the test must have added that same user, and must pass
  // the code if the user has a second factor. A body that is not JSON makes json::parse throw.
  json SignIn(const std::string& mfaCode = "") {
    http::Response r = Call("POST", "/api/auth/token",
                            {{"client", "desktop"},
                             {"deviceName", "test"},
                             {"email", "owner@example.com"},
                             {"password", "pw"},
                             {"mfaCode", mfaCode}});
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body);
  }

  RelayPeer peer_;
  http::Client client_;
};

TEST_F(RelayPeerTest, SignsInWithSecondFactorAndRotatesTokensOnRefresh) {
  std::string userId = peer_.AddUser("owner@example.com", "pw", "123456");
  // The password is right and the code is missing, so the second factor alone causes the 401.
  EXPECT_EQ(Call("POST", "/api/auth/token",
                 {{"client", "desktop"},
                  {"deviceName", "test"},
                  {"email", "owner@example.com"},
                  {"password", "pw"},
                  {"mfaCode", ""}})
                .status,
            401);
  json session = SignIn("123456");
  EXPECT_EQ(session["user"]["id"], userId);
  EXPECT_EQ(session["accessToken"].get<std::string>().rfind("qvdat_", 0), 0u);
  EXPECT_EQ(session["refreshToken"].get<std::string>().rfind("qvdrt_", 0), 0u);
  // The access token works here, which ties its rejection further down to the refresh in between.
  EXPECT_EQ(Call("GET", "/api/desktop/accounts", nullptr, session["accessToken"]).status, 200);

  http::Response refreshed =
      Call("POST", "/api/auth/token/refresh", {{"refreshToken", session["refreshToken"]}});
  // Stops here on failure, because the next line needs a JSON body.
  ASSERT_EQ(refreshed.status, 200);
  json next = json::parse(refreshed.body);
  EXPECT_NE(next["refreshToken"], session["refreshToken"]);
  // The old pair is gone with the rotation.
  EXPECT_EQ(
      Call("POST", "/api/auth/token/refresh", {{"refreshToken", session["refreshToken"]}}).status,
      401);
  EXPECT_EQ(Call("GET", "/api/desktop/accounts", nullptr, session["accessToken"]).status, 401);

  EXPECT_EQ(Call("POST", "/api/auth/token/revoke", {{"refreshToken", next["refreshToken"]}}).status,
            200);
  // Holds the explicitly revoked token alone; the one replaced by the rotation is not listed.
  EXPECT_EQ(peer_.RevokedTokens(), std::vector<std::string>{next["refreshToken"]});
  EXPECT_TRUE(peer_.LiveRefreshTokens().empty());
  // Revoking the refresh token also ends the access token issued with it.
  EXPECT_EQ(Call("GET", "/api/desktop/accounts", nullptr, next["accessToken"]).status, 401);
}

TEST_F(RelayPeerTest, HandsOverCredentialsOnlyForTheSelectionAndTheRightPassword) {
  peer_.AddUser("owner@example.com", "pw");
  peer_.AddAccount({.id = "g1", .provider = "gmail", .email = "a@gmail.com", .secret = "s1"});
  peer_.AddAccount({.id = "box@example.com", .provider = "quorvel", .email = "box@example.com"});
  std::string access = SignIn()["accessToken"];
  json catalogue = json::parse(Call("GET", "/api/desktop/accounts", nullptr, access).body);
  ASSERT_EQ(catalogue["accounts"].size(), 2u);
  // The listing shows accounts without secrets; those come from the credentials call below.
  EXPECT_FALSE(catalogue["accounts"][0].contains("secret"));

  // Asks for one known account and for "x", which was never added. The unknown one is left out of
  // the answer without an error, so one account comes back.
  json ask = {
      {"accounts", {{{"id", "g1"}, {"provider", "gmail"}}, {{"id", "x"}, {"provider", "gmail"}}}},
      {"password", "wrong"},
      {"mfaCode", ""}};
  // A valid access token is not enough: the password must be given again with the request.
  EXPECT_EQ(Call("POST", "/api/desktop/credentials", ask, access).status, 401);
  ask["password"] = "pw";
  json answered = json::parse(Call("POST", "/api/desktop/credentials", ask, access).body);
  ASSERT_EQ(answered["accounts"].size(), 1u);
  EXPECT_EQ(answered["accounts"][0]["secret"], "s1");
}

TEST_F(RelayPeerTest, PagesMessagesByCursorAndKeepsStateChanges) {
  peer_.AddUser("owner@example.com", "pw");
  for (int i = 0; i < 3; ++i) {
    // Stored with a capital B but queried below as box%40example.com, so the match must ignore
    // case. The dates rise by one from message to message.
    peer_.AddMessage({.mailboxAddress = "Box@example.com",
                      .subject = "m" + std::to_string(i),
                      .date = 1'700'000'000'000 + i});
  }
  // Belongs to another mailbox, so the filtered listing counts three messages and not four. The
  // explicit length of 3 is needed because the data begins with a zero byte, at which a plain C
  // string would end.
  std::string fileMessage = peer_.AddMessage(
      {.mailboxAddress = "other@example.com",
       .attachments = {{.id = "f1", .filename = "a.bin", .bytes = std::string("\0\1\2", 3)}}});
  std::string access = SignIn()["accessToken"];

  json first = json::parse(
      Call("GET", "/api/messages?folder=inbox&limit=2&mailbox=box%40example.com", nullptr, access)
          .body);
  // With a limit of 2, m0 and m1 fill the first page and m2 is left for the second.
  ASSERT_EQ(first["messages"].size(), 2u);
  EXPECT_TRUE(first["page"]["hasMore"]);
  EXPECT_FALSE(first["messages"][0].contains("text"));
  // Repeats the folder, limit and mailbox of the first request and adds the cursor from its
  // answer.
  json second =
      json::parse(Call("GET",
                       "/api/messages?cursor=" + first["page"]["nextCursor"].get<std::string>() +
                           "&folder=inbox&limit=2&mailbox=box%40example.com",
                       nullptr, access)
                      .body);
  ASSERT_EQ(second["messages"].size(), 1u);
  EXPECT_EQ(second["messages"][0]["subject"], "m2");
  EXPECT_FALSE(second["page"]["hasMore"]);

  std::string id = first["messages"][0]["id"];
  EXPECT_EQ(Call("PATCH", "/api/messages/" + id, {{"isRead", true}}, access).status, 200);
  // Looks at the peer's stored message, not at the answer to the PATCH, so the change must really
  // have been kept.
  EXPECT_TRUE(peer_.Message(id)->isRead);
  http::Response bytes =
      Call("GET", "/api/messages/" + fileMessage + "/attachments/f1", nullptr, access);
  EXPECT_EQ(bytes.body, std::string("\0\1\2", 3));
  json detail = json::parse(Call("GET", "/api/messages/" + fileMessage, nullptr, access).body);
  EXPECT_EQ(detail["message"]["attachments"][0]["size"], 3);
}

TEST_F(RelayPeerTest, SendAndReplyHonourTheIdempotencyKey) {
  peer_.AddUser("owner@example.com", "pw");
  std::string original = peer_.AddMessage({.mailboxAddress = "box@example.com"});
  std::string access = SignIn()["accessToken"];
  // Posted twice unchanged: the second call must return the first message's id rather than send
  // again.
  json mail = {{"mailboxAddress", "box@example.com"},
               {"to", "x@example.net"},
               {"subject", "s"},
               {"text", "t"},
               {"idempotencyKey", "draft-1-3"}};
  json a = json::parse(Call("POST", "/api/messages", mail, access).body);
  json b = json::parse(Call("POST", "/api/messages", mail, access).body);
  EXPECT_EQ(a["message"]["id"], b["message"]["id"]);
  EXPECT_EQ(a["message"]["status"], "sent");
  // A new key keeps the reply from being taken for a repeat of the first mail.
  mail["idempotencyKey"] = "draft-1-4";
  peer_.SetSendStatus("queued");
  json reply = json::parse(Call("POST", "/api/messages/" + original + "/reply", mail, access).body);
  EXPECT_EQ(reply["message"]["status"], "queued");
  // Three successful posts leave two entries, because the repeated one added none. The ASSERT also
  // guards the index below.
  ASSERT_EQ(peer_.Sent().size(), 2u);
  EXPECT_EQ(peer_.Sent()[1].replyToId, original);
  // The id is freshly generated and so matches no message. The key was already used for the reply
  // above, yet the answer must be 404 and not that earlier result.
  EXPECT_EQ(Call("POST", "/api/messages/" + NewUUID() + "/reply", mail, access).status, 404);
}

TEST_F(RelayPeerTest, FaultsReplaceAnswersForTheirCountAndRequestsAreRecorded) {
  peer_.AddUser("owner@example.com", "pw");
  std::string access = SignIn()["accessToken"];
  // With times set to 1, the fault replaces one answer, and the next call gets the normal 200
  // again.
  peer_.SetFault(RelayOp::Catalogue, {.status = 302, .times = 1});
  http::Response redirected = Call("GET", "/api/desktop/accounts", nullptr, access);
  EXPECT_EQ(redirected.status, 302);
  // The client reports the redirect target as a full URL and does not follow it.
  EXPECT_EQ(redirected.redirectURL, peer_.Origin() + "/elsewhere");
  EXPECT_EQ(Call("GET", "/api/desktop/accounts", nullptr, access).status, 200);
  peer_.SetFault(RelayOp::Catalogue, {.body = R"({"accounts":"nope"})"});
  EXPECT_EQ(Call("GET", "/api/desktop/accounts", nullptr, access).body, R"({"accounts":"nope"})");

  std::vector<RelayRequest> seen = peer_.Requests(RelayOp::Catalogue);
  // The 302, the normal answer and the replaced body: requests answered by a fault are recorded as
  // well.
  ASSERT_EQ(seen.size(), 3u);
  // Looked up in lower case although it was sent as "Authorization", since HTTP header names
  // ignore case.
  EXPECT_EQ(seen[0].Header("authorization"), "Bearer " + access);
  EXPECT_EQ(peer_.Requests(RelayOp::SignIn)[0].Json()["password"], "pw");
  // Had the client followed the redirect, the peer would have been asked for a path outside its
  // API.
  EXPECT_TRUE(peer_.Requests(RelayOp::Unknown).empty());
}

}  // namespace
}  // namespace quorvel::testsupport
