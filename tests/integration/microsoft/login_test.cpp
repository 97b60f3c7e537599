// The loopback listener of a real sign-in against the test authority: the
// authorization URL, the callback table over the wire (each refusal with its
// text and headers, the login still waiting), the accepted callback and the
// 409 of a repeat, the exchange, the browser's error answers, and a listener
// that nothing off the loopback interface can reach.
#include "adapters/providers/microsoft/login.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <map>

#include "adapters/net/connection.h"
#include "adapters/providers/microsoft/errors.h"
#include "core/codes.h"
#include "support/test_authority.h"
#include "support/test_browser.h"

namespace quorvel::microsoft {
namespace {

using testsupport::TestAuthority;

// Status 0 means that no complete HTTP answer came back, be it a failed connection or a reply cut
// off inside its headers. The tests use that value to recognise a closed listener.
struct RawAnswer {
  int status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
};

// One request written as given, so that methods, targets and Host headers
// no HTTP client would send reach the listener.
RawAnswer Send(int port, const std::string& request) {
  RawAnswer answer;
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(10));
  auto conn = net::Dial(ctx, "127.0.0.1", static_cast<std::uint16_t>(port));
  if (!conn || !(*conn)->Write(ctx, request)) {
    cancel();
    return answer;
  }
  // Reads until the connection ends, so the request must ask for that, and Get adds Connection:
  // close. With a connection left open, the loop would run until the 10 s deadline.
  std::string raw;
  while (auto chunk = (*conn)->ReadSome(ctx, 65536)) raw += *chunk;
  cancel();
  const auto end = raw.find("\r\n\r\n");
  // The status digits follow the nine characters of the prefix, so "HTTP/1.1 409 Conflict" gives
  // 409.
  if (raw.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return answer;
  answer.status = std::stoi(raw.substr(9, 3));
  std::size_t at = raw.find("\r\n") + 2;
  // end marks the line break of the last header, so that line is still found whole; at then
  // becomes end + 2 and the loop stops.
  while (at < end) {
    const auto eol = raw.find("\r\n", at);
    const auto line = raw.substr(at, eol - at);
    const auto colon = line.find(':');
    answer.headers[line.substr(0, colon)] = line.substr(line.find_first_not_of(' ', colon + 1));
    at = eol + 2;
  }
  answer.body = raw.substr(end + 4);
  return answer;
}

// hostLines holds complete lines with their CRLF, so a caller can send one Host header, two, or a
// foreign one.
std::string Get(const std::string& target, const std::string& hostLines,
                const std::string& method = "GET") {
  return method + " " + target + " HTTP/1.1\r\n" + hostLines + "Connection: close\r\n\r\n";
}

// The map keeps only the last of repeated keys, and operator[] gives an empty string for an absent
// one. Checks on order or repeats need the list from ParseQuery instead.
std::map<std::string, std::string> QueryOf(const std::string& url) {
  std::map<std::string, std::string> out;
  auto pairs = ParseQuery(url.substr(url.find('?') + 1));
  EXPECT_TRUE(pairs);
  for (auto& [k, v] : *pairs) out[k] = v;
  return out;
}

class MicrosoftLogin : public ::testing::Test {
 protected:
  MicrosoftLogin() {
    Config config;
    config.authorityHost = testsupport::kTestAuthorityHost;
    config.clientID = testsupport::kTestClientID;
    config.connectTo = {authority.ConnectTo()};
    tokens = std::make_shared<TokenClient>(config);
  }

  // Returns null after recording the failure, since ASSERT cannot be used in a function with a
  // return value. Callers must check the pointer before using it.
  std::unique_ptr<Login> Begun() {
    auto login = Begin(tokens, "alice@outlook.com");
    EXPECT_TRUE(login) << login.error().Text();
    return login ? std::move(*login) : nullptr;
  }

  // As a member it is already constructed when the constructor body asks for its address, and
  // being declared before tokens it is destroyed after that pointer.
  TestAuthority authority;
  std::shared_ptr<TokenClient> tokens;
};

TEST_F(MicrosoftLogin, AuthorizationURL) {
  auto login = Begun();
  ASSERT_TRUE(login);
  const std::string& url = login->URL();
  const std::string prefix = "https://login.example.com/common/oauth2/v2.0/authorize?";
  ASSERT_EQ(url.substr(0, prefix.size()), prefix);
  auto pairs = ParseQuery(url.substr(prefix.size()));
  ASSERT_TRUE(pairs);
  // Compared as a list, so a repeated, missing, extra or reordered parameter fails the test.
  std::vector<std::string> keys;
  for (const auto& [k, v] : *pairs) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"client_id", "code_challenge", "code_challenge_method",
                                            "login_hint", "prompt", "redirect_uri", "response_mode",
                                            "response_type", "scope", "state"}));
  auto query = QueryOf(url);
  EXPECT_EQ(query["client_id"], testsupport::kTestClientID);
  EXPECT_EQ(query["code_challenge_method"], "S256");
  // S256 sends the SHA-256 of the verifier in unpadded base64url: 32 bytes are 256 bits, which
  // take 43 characters of 6 bits.
  EXPECT_EQ(query["code_challenge"].size(), 43u);
  EXPECT_EQ(query["login_hint"], "alice@outlook.com");
  EXPECT_EQ(query["prompt"], "select_account");
  EXPECT_EQ(query["redirect_uri"], "http://localhost:" + std::to_string(login->port()));
  EXPECT_EQ(login->redirect(), query["redirect_uri"]);
  EXPECT_EQ(query["response_mode"], "query");
  EXPECT_EQ(query["response_type"], "code");
  EXPECT_EQ(query["scope"],
            "offline_access https://outlook.office.com/IMAP.AccessAsUser.All "
            "https://outlook.office.com/SMTP.Send");
  EXPECT_EQ(query["state"].size(), 43u);
  // A fresh state and verifier for every sign-in.
  auto other = Begun();
  ASSERT_TRUE(other);
  EXPECT_NE(QueryOf(other->URL())["state"], query["state"]);
  EXPECT_NE(QueryOf(other->URL())["code_challenge"], query["code_challenge"]);
}

TEST_F(MicrosoftLogin, RefusedCallbacksLeaveItWaitingThenOneIsAccepted) {
  auto login = Begun();
  ASSERT_TRUE(login);
  const int port = login->port();
  const std::string host = "Host: localhost:" + std::to_string(port) + "\r\n";
  const std::string state = QueryOf(login->URL())["state"];
  // The valid request. Each case below changes one thing in it, so the text that comes back can be
  // traced to that change.
  const std::string good = "/?state=" + state + "&code=abc";
  struct Case {
    const char* name;
    std::string request;
    const char* body;
  } cases[] = {
      {"wrong state", Get("/?state=" + std::string(43, 'x') + "&code=abc", host), kStateMismatch},
      {"repeated state", Get(good + "&state=" + state, host), kStateMismatch},
      {"POST", Get(good, host, "POST"), kInvalidCallback},
      {"another path", Get("/callback?state=" + state + "&code=abc", host), kInvalidCallback},
      {"a foreign Host", Get(good, "Host: evil.example.com\r\n"), kInvalidCallbackHost},
      {"the address as Host", Get(good, "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"),
       kInvalidCallbackHost},
      {"two Host headers", Get(good, host + host), kInvalidCallbackHost},
      {"a CR in the code", Get("/?state=" + state + "&code=a%0Db", host), kInvalidCode},
  };
  // One login serves all the cases and the real callback after them, so a refusal that ended it
  // would make a later step fail.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = Send(port, c.request);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, c.body);
    EXPECT_EQ(answer.headers["Cache-Control"], "no-store");
    EXPECT_EQ(answer.headers["Referrer-Policy"], "no-referrer");
    EXPECT_EQ(answer.headers["Content-Security-Policy"],
              "default-src 'none'; frame-ancestors 'none'");
    EXPECT_EQ(answer.headers["Content-Type"], "text/plain; charset=utf-8");
  }
  // The user retries in the same browser: the real callback is accepted.
  auto visit = testsupport::FollowAuthorization(login->URL(), authority.ConnectTo());
  ASSERT_EQ(visit.status, 200) << visit.error;
  EXPECT_EQ(visit.body, kReceived);
  auto again = Send(port, Get(visit.callbackURL.substr(visit.callbackURL.find('/', 8)), host));
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body, kAlreadyHandled);
  EXPECT_EQ(again.headers["Cache-Control"], "no-store");

  auto token = login->Wait(Context::Background());
  ASSERT_TRUE(token) << token.error().Text();
  EXPECT_EQ(token->ClientID, testsupport::kTestClientID);
  EXPECT_EQ(token->Authority, "common");
  EXPECT_FALSE(token->Refresh.empty());
  EXPECT_EQ(token->Scope,
            "offline_access https://outlook.office.com/IMAP.AccessAsUser.All "
            "https://outlook.office.com/SMTP.Send");
  // The exchange sent what the code was issued for.
  auto requests = authority.TokenRequests();
  // Exactly one exchange, so neither the refused callbacks nor the repeat led to a token request.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/common/oauth2/v2.0/token");
  EXPECT_EQ(requests[0].form["grant_type"], "authorization_code");
  EXPECT_EQ(requests[0].form["redirect_uri"], login->redirect());
  EXPECT_EQ(requests[0].form["scope"], QueryOf(login->URL())["scope"]);
  EXPECT_EQ(requests[0].form["code_verifier"].size(), 43u);
  // Wait closed the listener.
  EXPECT_EQ(Send(port, Get(good, host)).status, 0);
}

TEST_F(MicrosoftLogin, BrowserErrors) {
  struct Case {
    const char* error;
    const Code* code;
  } cases[] = {{"access_denied", &kDenied}, {"invalid_request", &kConfiguration}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    testsupport::Consent consent;
    consent.error = c.error;
    // Set before the browser visits, because it decides what the authority sends back.
    authority.SetConsent(consent);
    auto login = Begun();
    ASSERT_TRUE(login);
    auto visit = testsupport::FollowAuthorization(login->URL(), authority.ConnectTo());
    // The browser gets 200 even though the sign-in failed; the failure itself is reported through
    // Wait.
    EXPECT_EQ(visit.status, 200) << visit.error;
    auto token = login->Wait(Context::Background());
    ASSERT_FALSE(token);
    EXPECT_TRUE(token.error().Is(*c.code));
  }
  // Checked after both cases: an error answer carries no code, so there is nothing to exchange.
  EXPECT_TRUE(authority.TokenRequests().empty());
}

TEST_F(MicrosoftLogin, ConsentWithoutOfflineAccess) {
  testsupport::Consent consent;
  consent.offlineAccess = false;
  authority.SetConsent(consent);
  auto login = Begun();
  ASSERT_TRUE(login);
  auto visit = testsupport::FollowAuthorization(login->URL(), authority.ConnectTo());
  EXPECT_EQ(visit.status, 200) << visit.error;
  auto token = login->Wait(Context::Background());
  ASSERT_FALSE(token);
  // The callback itself was accepted with 200, so the missing refresh token shows up only here,
  // under its own code.
  EXPECT_TRUE(token.error().Is(kMicrosoftRefreshTokenMissing));
}

TEST_F(MicrosoftLogin, WaitEndsWithItsContextAndCloses) {
  auto login = Begun();
  ASSERT_TRUE(login);
  // No browser visits in this test, so the 50 ms deadline is what ends Wait.
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(50));
  auto token = login->Wait(ctx);
  cancel();
  ASSERT_FALSE(token);
  EXPECT_TRUE(token.error().Is(DeadlineExceeded));
  // The Login object still exists here, so it was Wait and not the destructor that closed the
  // port.
  EXPECT_EQ(Send(login->port(), Get("/", "Host: localhost\r\n")).status, 0);
}

// The first IPv4 address of this machine that is not loopback, if any.
std::string OutsideAddress() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::string found;
  for (ifaddrs* it = list; it != nullptr && found.empty(); it = it->ifa_next) {
    // An interface may have no address at all, so the pointer is tested before the family is read.
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    auto* in = reinterpret_cast<sockaddr_in*>(it->ifa_addr);
    if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    found = text;
  }
  ::freeifaddrs(list);
  return found;
}

TEST_F(MicrosoftLogin, ListenerIsLoopbackOnly) {
  auto login = Begun();
  ASSERT_TRUE(login);
  const std::string outside = OutsideAddress();
  // With no such address there is nothing to dial, and skipping keeps that from counting as a
  // pass.
  if (outside.empty()) GTEST_SKIP() << "this machine has no address besides loopback";
  // Bounds the attempt where packets are dropped and no refusal comes back; a timeout also counts
  // as unreachable.
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(5));
  auto conn = net::Dial(ctx, outside, static_cast<std::uint16_t>(login->port()));
  cancel();
  EXPECT_FALSE(conn) << "the listener answered on " << outside;
}

}  // namespace
}  // namespace quorvel::microsoft
