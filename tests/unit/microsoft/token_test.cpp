// Token answers and the rules shared by the flow and the token vault: which
// status-200 bodies are usable, the error table of other answers, the
// application and tenant forms, the send scope and the form encoding.
#include "adapters/providers/microsoft/token.h"

#include <gtest/gtest.h>

#include <string>

#include "adapters/providers/microsoft/errors.h"

namespace quorvel::microsoft {
namespace {

// The hyphenated form matters: Applications refuses the same digits without hyphens or inside
// braces.
constexpr char kApp[] = "3f6d2b1a-9c8e-4d7f-b6a5-0e1f2a3b4c5d";

// Adds the outer braces, so callers pass bare members, joined by commas.
std::string Answer(const std::string& members) {
  return "{" + members + "}";
}

TEST(TokenAnswer, UsableBodies) {
  // Rows that alter one of these three members write them all out, because appending to this
  // string would repeat the key instead of replacing it.
  const std::string base = R"("access_token":"at","token_type":"Bearer","expires_in":3600)";
  // The rows bracket the accepted lifetime: 60 and 86400 seconds pass, while 59 and 90000 do not.
  // The number must be a JSON number, so "3600" in quotes fails. In the control character row the
  // raw string hands the escape to the JSON parser unchanged, so the character appears only after
  // decoding.
  struct Case {
    const char* name;
    std::string body;
    bool usable;
  } cases[] = {
      {"complete", Answer(base + R"(,"refresh_token":"rt","scope":"a b","id_token":"x")"), true},
      {"no refresh token", Answer(base), true},
      {"type in other case", Answer(R"("access_token":"at","token_type":"bEARER","expires_in":60)"),
       true},
      {"the longest life",
       Answer(R"("access_token":"at","token_type":"Bearer","expires_in":86400)"), true},
      {"expires_in 30", Answer(R"("access_token":"at","token_type":"Bearer","expires_in":30)"),
       false},
      {"expires_in 59", Answer(R"("access_token":"at","token_type":"Bearer","expires_in":59)"),
       false},
      {"expires_in 90000",
       Answer(R"("access_token":"at","token_type":"Bearer","expires_in":90000)"), false},
      {"expires_in as text",
       Answer(R"("access_token":"at","token_type":"Bearer","expires_in":"3600")"), false},
      {"type mac", Answer(R"("access_token":"at","token_type":"mac","expires_in":3600)"), false},
      {"no access token", Answer(R"("token_type":"Bearer","expires_in":3600)"), false},
      {"space in the access token",
       Answer(R"("access_token":"a t","token_type":"Bearer","expires_in":3600)"), false},
      {"access token too long",
       Answer(R"("access_token":")" + std::string(kMaxTokenText + 1, 'a') +
              R"(","token_type":"Bearer","expires_in":3600)"),
       false},
      {"refresh token with a control character", Answer(base + R"(,"refresh_token":"r\u0001t")"),
       false},
      {"not JSON", "at=1", false},
      {"an array", "[]", false},
      {"null", "null", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto token = DecodeAnswer(c.body, kApp, "common", 1000);
    // This has to be an assertion that stops the test, since the error is read next and exists
    // only when no token was returned.
    ASSERT_EQ(token.has_value(), c.usable);
    if (!c.usable) {
      EXPECT_TRUE(token.error().Is(kResponse));
    }
  }
}

// The body carries its own client_id and expires_at, and both must be ignored: those fields come
// from the arguments and the clock, not from the server.
TEST(TokenAnswer, LocalFields) {
  auto token = DecodeAnswer(
      Answer(R"("access_token":"at","token_type":"Bearer","expires_in":600,"client_id":"x",)"
             R"("expires_at":1,"refresh_token":"rt","scope":"s")"),
      kApp, "consumers", 1000);
  ASSERT_TRUE(token);
  // The last argument, 1000, is the current time, and expires_in adds 600 to it.
  EXPECT_EQ(token->ExpiresAt, 1600);
  EXPECT_EQ(token->ClientID, kApp);
  EXPECT_EQ(token->Authority, "consumers");
  EXPECT_EQ(token->Refresh, "rt");
  // The stored form leaves out what is empty and keeps the declared order.
  Token bare;
  bare.Access = "a";
  // Refresh token, type and scope are written even when empty, and the two numbers even when zero;
  // the client ID and authority, left at their defaults here, get no key at all. Comparing the
  // whole string also fixes the member order.
  EXPECT_EQ(json::Encode(bare),
            R"({"access_token":"a","refresh_token":"","token_type":"","expires_in":0,)"
            R"("expires_at":0,"scope":""})");
}

// Anything that gives no recognised error text ends as kResponse: an unlisted error, an error that
// is not a string, a body that is not JSON, and an empty body.
TEST(TokenAnswer, ErrorTable) {
  struct Case {
    const char* body;
    const Code* code;
  } cases[] = {
      {R"({"error":"access_denied"})", &kDenied},
      {R"({"error":"invalid_grant","error_description":"AADSTS70000"})", &kReauthorize},
      {R"({"error":"interaction_required"})", &kReauthorize},
      {R"({"error":"invalid_client"})", &kConfiguration},
      {R"({"error":"invalid_request"})", &kConfiguration},
      {R"({"error":"invalid_scope"})", &kConfiguration},
      {R"({"error":"unauthorized_client"})", &kConfiguration},
      {R"({"error":"temporarily_unavailable"})", &kResponse},
      {R"({"error":7})", &kResponse},
      {"<html>moved</html>", &kResponse},
      {"", &kResponse},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(AnswerError(c.body).Is(*c.code)) << c.body;
  }
}

// A tenant is one of three fixed words or an identifier in hyphenated form, where upper case is
// accepted. A domain name is refused, and so is an empty tenant.
TEST(TokenRules, Applications) {
  struct Case {
    const char* application;
    const char* tenant;
    bool valid;
  } cases[] = {
      {kApp, "common", true},
      {kApp, "consumers", true},
      {kApp, "organizations", true},
      {kApp, "72F988BF-86F1-41AF-91AB-2D7CD011DB47", true},
      {kApp, "contoso.onmicrosoft.com", false},
      {kApp, "", false},
      {"3f6d2b1a9c8e4d7fb6a50e1f2a3b4c5d", "common", false},
      {"{3f6d2b1a-9c8e-4d7f-b6a5-0e1f2a3b4c5d}", "common", false},
      {"", "common", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validApplication(c.application, c.tenant), c.valid)
        << c.application << " / " << c.tenant;
  }
}

// The scope text is a list separated by white space, and one matching entry is enough. Case is
// ignored, and the name may stand bare or behind either Outlook host, but not behind a foreign
// one. The whole name has to match, which is why SMTP.SendAs does not count.
TEST(TokenRules, SendScope) {
  Config config;
  struct Case {
    const char* scope;
    bool send;
  } cases[] = {
      {"offline_access https://outlook.office.com/IMAP.AccessAsUser.All "
       "https://outlook.office.com/SMTP.Send",
       true},
      {"https://outlook.office365.com/smtp.send", true},
      {"SMTP.Send", true},
      {"  smtp.send\t", true},
      {"https://outlook.office.com/IMAP.AccessAsUser.All", false},
      {"https://evil.example.com/SMTP.Send", false},
      {"SMTP.SendAs", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hasSendScope(config, c.scope), c.send) << c.scope;
  }
}

TEST(TokenRules, EffectiveApplication) {
  Config config;
  Token token;
  // A token without an authority falls back to the configured client ID and the common tenant.
  EXPECT_EQ(EffectiveApplication(config, token),
            (std::pair<std::string, std::string>{config.clientID, "common"}));
  // Once an authority is set, the pair describes the token: its client ID is empty here and must
  // be returned as empty, next to that authority.
  token.Authority = "consumers";
  EXPECT_EQ(EffectiveApplication(config, token),
            (std::pair<std::string, std::string>{"", "consumers"}));
}

TEST(TokenRules, FormEncoding) {
  // A space becomes a plus sign, so a real plus must be escaped as %2B to stay distinct. The marks
  // ~-._ pass unchanged, and é is escaped byte by byte from its UTF-8 form, with upper-case hex
  // digits.
  EXPECT_EQ(FormEncode({{"scope", "a b/c"}, {"x", "~-._&=+%é"}}),
            "scope=a+b%2Fc&x=~-._%26%3D%2B%25%C3%A9");
}

}  // namespace
}  // namespace quorvel::microsoft
