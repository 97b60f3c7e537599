// Where each account submits (serverFor) and the SASL mechanisms' rules;
// the conversations themselves are tested against real and scripted servers.
#include "adapters/providers/smtp/sender.h"

#include <gtest/gtest.h>

#include "adapters/providers/smtp/mechanisms.h"
#include "core/codes.h"
#include "modules/outgoing/errors.h"

namespace quorvel::smtp {
namespace {

// Leaves Custom unset, so a test for a custom account has to fill it in itself.
accounts::Profile Profile(std::string provider, std::string email) {
  accounts::Profile profile;
  profile.Provider = std::move(provider);
  profile.Email = std::move(email);
  return profile;
}

// The expected hosts come from the same Hosts value that is passed in, so these cases check which
// preset is chosen and not the text of its name. The netease case is spelled out because its host
// follows from the domain of the address. For microsoft the first label of the domain decides:
// hotmail.co.uk goes to the consumer host, while mail.outlook.com starts with "mail" and goes to
// the business one.
TEST(ServerFor, PresetsGiveTheirHostPortTLSAndUserName) {
  const Hosts hosts;
  struct Case {
    const char* name;
    accounts::Profile profile;
    Endpoint want;
  } cases[] = {
      {"qq", Profile("qq", "a@qq.com"), {hosts.qq, "465", false, "a@qq.com", false}},
      {"gmail", Profile("gmail", "a@gmail.com"), {hosts.gmail, "465", false, "a@gmail.com", false}},
      {"kakao uses the local part",
       Profile("kakao", "kim@kakao.com"),
       {hosts.kakao, "465", false, "kim", false}},
      {"yandex uses the local part",
       Profile("yandex", "ivan@yandex.ru"),
       {hosts.yandex, "465", false, "ivan", false}},
      {"netease per domain",
       Profile("netease", "a@126.com"),
       {"smtp.126.com", "465", false, "a@126.com", false}},
      {"icloud with STARTTLS",
       Profile("icloud", "a@icloud.com"),
       {hosts.icloud, "587", true, "a@icloud.com", false}},
      {"microsoft consumer label",
       Profile("microsoft", "a@hotmail.co.uk"),
       {hosts.microsoftConsumer, "587", true, "a@hotmail.co.uk", true}},
      {"microsoft MSN",
       Profile("microsoft", "a@msn.com"),
       {hosts.microsoftConsumer, "587", true, "a@msn.com", true}},
      {"microsoft business",
       Profile("microsoft", "a@contoso.com"),
       {hosts.microsoftBusiness, "587", true, "a@contoso.com", true}},
      {"microsoft label must be the first",
       Profile("microsoft", "a@mail.outlook.com"),
       {hosts.microsoftBusiness, "587", true, "a@mail.outlook.com", true}},
  };
  for (const Case& c : cases) {
    auto endpoint = serverFor(hosts, c.profile);
    ASSERT_TRUE(endpoint) << c.name << ": " << endpoint.error().Text();
    EXPECT_EQ(*endpoint, c.want) << c.name;
  }
}

TEST(ServerFor, CustomAccountsUseTheirOutgoingServer) {
  accounts::CustomConfig config;
  config.Protocol = "imap";
  // Incoming and outgoing differ in host, port, security and user name, so taking a value from the
  // wrong side would show up.
  config.Incoming = {"imap.example.org", 993, "tls", "me"};
  config.Outgoing = {"smtp.example.org", 587, "starttls", "me-out"};
  auto profile = Profile("custom", "me@example.org");
  profile.Custom = config;
  auto endpoint = serverFor(Hosts{}, profile);
  ASSERT_TRUE(endpoint);
  // The port is a number in the account and text in the endpoint.
  EXPECT_EQ(*endpoint, (Endpoint{"smtp.example.org", "587", true, "me-out", false}));

  // The steps from here on change the same profile one after the other: direct TLS switches
  // STARTTLS off, then port 0 and finally a missing configuration make the account invalid.
  profile.Custom->Outgoing.Security = "tls";
  EXPECT_FALSE(serverFor(Hosts{}, profile)->startTLS);
  profile.Custom->Outgoing.Port = 0;
  EXPECT_TRUE(serverFor(Hosts{}, profile).error().Is(kAccountInvalid));
  profile.Custom.reset();
  EXPECT_TRUE(serverFor(Hosts{}, profile).error().Is(kAccountInvalid));
}

TEST(ServerFor, OtherProvidersAndDomainsAreUnsupported) {
  // The last profile has a provider that is supported elsewhere, but its domain has no server, and
  // that gives the same error as an unknown provider.
  for (const auto& profile : {Profile("quorvel", "a@example.com"), Profile("pop3", "a@b.c"),
                              Profile("netease", "a@example.com")}) {
    auto endpoint = serverFor(Hosts{}, profile);
    ASSERT_FALSE(endpoint) << profile.Provider;
    EXPECT_TRUE(endpoint.error().Is(outgoing::kSendUnsupported)) << profile.Provider;
  }
}

TEST(Mechanisms, StartOnlyOverTLSToTheExpectedHost) {
  PlainAuth plain("smtp.example.org", "me", "pw");
  // Both conditions are needed: the right host without TLS is refused, and so is TLS to another
  // host. Otherwise the password could go out in the clear or to a different server.
  EXPECT_FALSE(plain.Start("smtp.example.org", false, {}));
  EXPECT_FALSE(plain.Start("evil.example.org", true, {}));
  auto opening = plain.Start("smtp.example.org", true, {});
  ASSERT_TRUE(opening);
  EXPECT_EQ(opening->name, "PLAIN");
  // The length is given because the text begins with a NUL, and a string built from the bare
  // literal would be empty. The six bytes are NUL, "me", NUL, "pw".
  EXPECT_EQ(*opening->initialResponse, std::string("\0me\0pw", 6));

  LoginAuth login("smtp.example.org", "me", "pw");
  EXPECT_FALSE(login.Start("smtp.example.org", false, {}));
  OAuthAuth oauth("smtp.example.org", "me", "token");
  EXPECT_FALSE(oauth.Start("other", true, {}));
}

// Prompts match without regard to case or surrounding spaces, but their order is fixed: user name,
// password, then nothing more. A known prompt at the wrong position is refused like an unknown
// one.
TEST(Mechanisms, LoginAnswersTheKnownPromptsInOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> prompts;
    std::vector<std::string> want;  // "!" for a refusal
  } cases[] = {
      {"lower case", {"username:", "password:"}, {"me", "pw"}},
      {"capitalised with spaces", {" Username: ", "Password:"}, {"me", "pw"}},
      {"user name", {"User Name:", "PASSWORD:"}, {"me", "pw"}},
      {"unexpected prompt", {"login please"}, {"!"}},
      {"password first", {"password:"}, {"!"}},
      {"a third prompt", {"username:", "password:", "password:"}, {"me", "pw", "!"}},
  };
  for (const Case& c : cases) {
    // A fresh object for each case, since it remembers how many prompts it has answered.
    LoginAuth login("h", "me", "pw");
    ASSERT_TRUE(login.Start("h", true, {}));
    for (std::size_t i = 0; i < c.prompts.size(); ++i) {
      auto answer = login.Next(c.prompts[i], true);
      // A refusal is the last entry of its row, so no prompt follows a failed one.
      if (c.want[i] == "!") {
        ASSERT_FALSE(answer) << c.name;
        EXPECT_TRUE(answer.error().Is(kMechanismRefused)) << c.name;
      } else {
        ASSERT_TRUE(answer) << c.name;
        EXPECT_EQ(*answer, c.want[i]) << c.name;
      }
    }
  }
}

// The byte 0x01 separates the fields of the response, so a token containing it could add fields of
// its own. The size limit is inclusive: 65536 bytes pass and 65537 do not.
TEST(Mechanisms, XOAUTH2TakesOnlyAPrintableTokenOfBoundedSize) {
  struct Case {
    const char* name;
    std::string token;
    bool ok;
  } cases[] = {
      {"printable", "ya29.a0-_~", true},
      {"empty", "", false},
      {"space", "a b", false},
      {"control", "a\x01", false},
      {"largest", std::string(65536, 't'), true},
      {"too long", std::string(65537, 't'), false},
  };
  for (const Case& c : cases) {
    OAuthAuth oauth("h", "me@example.com", c.token);
    auto opening = oauth.Start("h", true, {"XOAUTH2"});
    EXPECT_EQ(static_cast<bool>(opening), c.ok) << c.name;
    // The largest token is checked for acceptance only, not for its content.
    if (c.ok && c.token.size() < 100) {
      // The literal is split after \x01 because a hex escape takes in all hex digits that follow,
      // and the "a" of "auth" is one.
      EXPECT_EQ(*opening->initialResponse,
                "user=me@example.com\x01"
                "auth=Bearer " +
                    c.token + "\x01\x01");
    }
  }
  OAuthAuth oauth("h", "me", "t");
  // A further message from the server, such as this error status, is answered with a failure and
  // not with more data.
  EXPECT_FALSE(oauth.Next("{\"status\":\"401\"}", true));
}

}  // namespace
}  // namespace quorvel::smtp
