/*
 * Pins down which addresses, names, passwords, server settings and identifiers are accepted, and
 * the exact form in which accepted values come back. Most tests walk a table whose rows carry
 * either an expected error or an expected result. Boundaries are tested from both sides where a
 * limit matters, such as 254 and 255 bytes for an address. The functions are called directly and
 * share no state, so the order of the rows does not matter.
 */
#include "modules/accounts/validation.h"

#include <gtest/gtest.h>

#include "modules/accounts/failure_codes.h"

namespace quorvel::accounts {
namespace {

// Marks a table row that must succeed. It has pointer type so that it can sit in the same column
// as the addresses of the error codes.
const Code* const kOK = nullptr;

// Counts units, not bytes: 40 times 名 is 40 characters but 120 bytes in UTF-8, which is how the
// tables show that names are measured in characters.
std::string Repeat(std::string_view unit, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += unit;
  return out;
}

// The want fields default to empty because they are read only for rows without an error; a refused
// row can stop after its error code.
struct ResolveCase {
  const char* name;
  std::string provider;
  std::string email;
  std::string displayName;
  const Code* error;
  std::string wantEmail = "";
  std::string wantName = "";
  std::string wantHost = "";
};

TEST(Resolve, Cases) {
  // The address limit is in bytes: "@example.com" takes 12, so 242 letters make 254, which passes,
  // and 243 make 255, which does not. Addresses are trimmed and folded to lower case, but
  // display-name forms, comments and quoting are refused, not unpacked. The provider key gets no
  // such help and has to match exactly.
  const ResolveCase cases[] = {
      {"upper case and spaces are folded and trimmed", "gmail", "  Alice.B@Example.COM \t", "", kOK,
       "alice.b@example.com", "Gmail", "imap.gmail.com"},
      {"display name with angle brackets", "gmail", "Alice <alice@example.com>", "",
       &kAccountInvalid},
      {"angle brackets alone", "gmail", "<alice@example.com>", "", &kAccountInvalid},
      {"comment", "gmail", "alice@example.com (work)", "", &kAccountInvalid},
      {"quoted local part", "gmail", "\"alice\"@example.com", "", &kAccountInvalid},
      {"non-ASCII local part", "gmail", "用户@example.com", "", &kAccountInvalid},
      {"non-ASCII domain", "gmail", "alice@例子.com", "", &kAccountInvalid},
      {"inner space", "gmail", "ali ce@example.com", "", &kAccountInvalid},
      {"line feed", "gmail", "alice@exam\nple.com", "", &kAccountInvalid},
      {"two addresses", "gmail", "a@example.com, b@example.com", "", &kAccountInvalid},
      {"domain without a dot", "gmail", "alice@localhost", "", &kAccountInvalid},
      {"address of 255 bytes", "gmail", Repeat("a", 243) + "@example.com", "", &kAccountInvalid},
      {"address of 254 bytes", "gmail", Repeat("a", 242) + "@example.com", "", kOK,
       Repeat("a", 242) + "@example.com", "Gmail", "imap.gmail.com"},
      {"name of 40 characters", "qq", "1234@qq.com", Repeat("名", 40), kOK, "1234@qq.com",
       Repeat("名", 40), "imap.qq.com"},
      {"name of 41 characters", "qq", "1234@qq.com", Repeat("名", 41), &kAccountInvalid},
      {"name is trimmed", "icloud", "a@me.com", "  Home  ", kOK, "a@me.com", "Home",
       "imap.mail.me.com"},
      {"name with a control character", "gmail", "a@example.com", "a\x01b", &kAccountInvalid},
      {"name with a C1 control character", "gmail", "a@example.com",
       "a\xC2\x85"
       "b",
       &kAccountInvalid},
      {"name of invalid UTF-8", "gmail", "a@example.com", "a\xFF", &kAccountInvalid},
      {"QQ refuses another domain", "qq", "a@gmail.com", "", &kAccountInvalid},
      {"QQ accepts foxmail", "qq", "a@foxmail.com", "", kOK, "a@foxmail.com", "QQ 邮箱",
       "imap.qq.com"},
      {"NetEase host follows the domain", "netease", "a@126.com", "", kOK, "a@126.com", "网易邮箱",
       "imap.126.com"},
      {"custom has no host", "custom", "a@example.org", "", kOK, "a@example.org", "自定义邮箱", ""},
      {"provider keys are case-sensitive", "Gmail", "a@example.com", "", &kAccountInvalid},
      {"provider keys are not trimmed", " gmail", "a@example.com", "", &kAccountInvalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto profile = Resolve(c.provider, c.email, c.displayName);
    if (c.error != nullptr) {
      ASSERT_FALSE(profile);
      EXPECT_TRUE(profile.error().Is(*c.error)) << profile.error().Text();
      // There is no profile to compare after an error.
      continue;
    }
    ASSERT_TRUE(profile) << profile.error().Text();
    EXPECT_EQ(profile->Provider, c.provider);
    EXPECT_EQ(profile->Email, c.wantEmail);
    EXPECT_EQ(profile->Name, c.wantName);
    EXPECT_EQ(profile->Host, c.wantHost);
    // Resolve assigns no identifier. ResolveRecord is the one that fills it in, from the stored
    // record.
    EXPECT_EQ(profile->ID, "");
  }
}

// For accepted rows, stored is the form that goes to the vault, which may differ from what was
// typed.
struct SecretCase {
  const char* name;
  std::string provider;
  std::string secret;
  const Code* error;
  std::string stored = "";
};

TEST(PresetSecret, Cases) {
  // The no-break space is two bytes in UTF-8, so stripping it has to work on characters and not on
  // single bytes.
  const std::string nbsp = "\xC2\xA0";
  // Size comes first: "abc def" is 7 bytes as entered and gives the general error even for Gmail.
  // Gmail then drops spaces and wants exactly 16 letters or digits, so "abcd efgh ijkl mno" fails
  // with 15. iCloud trims the ends and is measured again: "  abcdefg " is 10 bytes as typed but 7
  // afterwards, and is refused. The QQ, NetEase and Yandex rows refuse spaces without removing
  // them.
  const SecretCase cases[] = {
      {"gmail in four groups with spaces", "gmail", "abcd efgh ijkl mnop", kOK, "abcdefghijklmnop"},
      {"gmail in groups with no-break spaces", "gmail",
       "abcd" + nbsp + "efgh" + nbsp + "ijkl" + nbsp + "mnop", kOK, "abcdefghijklmnop"},
      {"gmail with surrounding spaces", "gmail", "  Abcd1234Efgh5678 ", kOK, "Abcd1234Efgh5678"},
      {"gmail of 15 letters", "gmail", "abcd efgh ijkl mno", &kGmailAppPasswordInvalid},
      {"gmail of 17 letters", "gmail", "abcd efgh ijkl mnopq", &kGmailAppPasswordInvalid},
      {"gmail with punctuation", "gmail", "abcd-efgh-ijkl-mnop", &kGmailAppPasswordInvalid},
      {"gmail with a tab", "gmail", "abcd\tefgh ijkl mnop", &kGmailAppPasswordInvalid},
      {"QQ code with an inner space", "qq", "abcdefgh ijklmnop", &kAccountInvalid},
      {"QQ code with a surrounding space", "qq", " abcdefghijklmnop", &kAccountInvalid},
      {"NetEase code with an inner space", "netease", "ABCD EFGH1234", &kAccountInvalid},
      {"NetEase code", "netease", "ABCDEFGH1234", kOK, "ABCDEFGH1234"},
      {"iCloud with surrounding spaces is trimmed", "icloud", "  abcd-efgh-ijkl-mnop  ", kOK,
       "abcd-efgh-ijkl-mnop"},
      {"iCloud with surrounding no-break spaces is trimmed", "icloud",
       nbsp + "abcd-efgh-ijkl-mnop" + nbsp, kOK, "abcd-efgh-ijkl-mnop"},
      {"iCloud of 7 bytes after trimming", "icloud", "  abcdefg ", &kAccountInvalid},
      {"Yandex with an inner space", "yandex", "abcd efghijkl", &kAccountInvalid},
      {"non-ASCII password", "kakao", "pässwörd123", &kAccountInvalid},
      {"7 bytes as entered", "qq", "abcdefg", &kAccountInvalid},
      {"8 bytes as entered", "qq", "abcdefgh", kOK, "abcdefgh"},
      {"128 bytes", "naver", Repeat("x", 128), kOK, Repeat("x", 128)},
      {"129 bytes", "naver", Repeat("x", 129), &kAccountInvalid},
      {"gmail of 7 bytes is a size error", "gmail", "abc def", &kAccountInvalid},
      {"microsoft passwords are never accepted", "microsoft", "correct horse",
       &kMicrosoftOAuthRequired},
      {"relay accounts do not come through here", "quorvel", "abcdefghijkl", &kAccountInvalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto secret = presetSecret(c.provider, c.secret);
    if (c.error != nullptr) {
      ASSERT_FALSE(secret);
      EXPECT_TRUE(secret.error().Is(*c.error)) << secret.error().Text();
    } else {
      ASSERT_TRUE(secret) << secret.error().Text();
      EXPECT_EQ(*secret, c.stored);
    }
  }
}

TEST(ValidServerHost, Cases) {
  // Only the already normalised form passes: lower case, no trailing dot, no port, path or user
  // part. IPv6 addresses are written bare, without brackets or a zone.
  const struct {
    const char* host;
    bool valid;
  } cases[] = {
      {"imap.example.com", true},
      {"mail-1.example.com", true},
      {"localhost", true},
      {"192.0.2.10", true},
      {"::1", true},
      {"2001:db8::25", true},
      {"IMAP.example.com", false},
      {"imap.example.com.", false},
      {"imap_1.example.com", false},
      {"imap.example.com:993", false},
      {"imap.example.com/inbox", false},
      {"[2001:db8::25]", false},
      {"fe80::1%eth0", false},
      {"user@imap.example.com", false},
      {"-imap.example.com", false},
      {"imap-.example.com", false},
      {"imap..example.com", false},
      {"imap example.com", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // Continues after a mismatch and prints the host, so one run shows each wrong row.
    EXPECT_EQ(ValidServerHost(c.host), c.valid) << c.host;
  }
  std::string label63 = Repeat("a", 63);
  EXPECT_TRUE(ValidServerHost(label63 + ".com"));
  EXPECT_FALSE(ValidServerHost(Repeat("a", 64) + ".com"));
  // Three labels of 63, three dots and a last label of 61 give 189 + 3 + 61 = 253. One more byte
  // makes that last label 62, still a legal label, so only the total length can be the reason for
  // the refusal.
  std::string host253 = label63 + "." + label63 + "." + label63 + "." + Repeat("b", 61);
  ASSERT_EQ(host253.size(), 253u);
  EXPECT_TRUE(ValidServerHost(host253));
  EXPECT_FALSE(ValidServerHost(host253 + "b"));
}

// A valid baseline from which the tests change single fields. Its incoming username is empty and
// its outgoing one is set, so both the filling in and the keeping of a username can be seen.
CustomConfig Config() {
  return CustomConfig{"Work",
                      "imap",
                      {"imap.example.com", 993, "tls", ""},
                      {"smtp.example.com", 587, "starttls", "login@example.com"}};
}

TEST(NormalizeCustom, NormalisesHostsNamesAndUsernames) {
  CustomConfig config = Config();
  // Blanks count as no name, so the default is used.
  config.ServiceName = "  ";
  config.Incoming.Host = "  IMAP.Example.COM  ";
  auto normal = NormalizeCustom("me@example.com", config);
  ASSERT_TRUE(normal) << normal.error().Text();
  EXPECT_EQ(normal->ServiceName, "自定义邮箱");
  EXPECT_EQ(normal->Incoming.Host, "imap.example.com");
  EXPECT_EQ(normal->Incoming.Username, "me@example.com");
  // A username that was given is kept; only the empty one is replaced by the address.
  EXPECT_EQ(normal->Outgoing.Username, "login@example.com");
}

TEST(NormalizeCustom, Refusals) {
  // Normalisation trims and lower-cases hosts but repairs nothing else: a trailing dot or a port
  // suffix is refused, and so are a protocol or security value in capitals. Ports must lie between
  // 1 and 65535, hence the rows for 0 and 65536.
  const struct {
    const char* name;
    void (*change)(CustomConfig&);
  } cases[] = {
      {"protocol in capitals", [](CustomConfig& c) { c.Protocol = "IMAP"; }},
      {"unknown protocol", [](CustomConfig& c) { c.Protocol = "jmap"; }},
      {"trailing dot", [](CustomConfig& c) { c.Incoming.Host = "imap.example.com."; }},
      {"port suffix", [](CustomConfig& c) { c.Outgoing.Host = "smtp.example.com:587"; }},
      {"port 0", [](CustomConfig& c) { c.Incoming.Port = 0; }},
      {"port 65536", [](CustomConfig& c) { c.Outgoing.Port = 65536; }},
      {"security ssl", [](CustomConfig& c) { c.Incoming.Security = "ssl"; }},
      {"security in capitals", [](CustomConfig& c) { c.Outgoing.Security = "TLS"; }},
      {"username with a line feed", [](CustomConfig& c) { c.Incoming.Username = "me\n"; }},
      {"username of 255 bytes",
       [](CustomConfig& c) { c.Incoming.Username = std::string(255, 'u'); }},
      {"service name of 41 characters",
       [](CustomConfig& c) { c.ServiceName = std::string(41, 's'); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, so that the one change is the only thing that can cause the
    // refusal.
    CustomConfig config = Config();
    c.change(config);
    auto normal = NormalizeCustom("me@example.com", config);
    ASSERT_FALSE(normal);
    EXPECT_TRUE(normal.error().Is(kAccountInvalid));
  }
}

// Upper-case digits are fine, but the bare, braced and URN spellings of the same UUID are not. An
// identifier also serves as a lookup key, and one spelling keeps it unambiguous.
TEST(ValidID, OnlyThe36CharacterForm) {
  EXPECT_TRUE(ValidID("0f8fad5b-d9cb-469f-a165-70867728950e"));
  EXPECT_TRUE(ValidID("0F8FAD5B-D9CB-469F-A165-70867728950E"));
  EXPECT_FALSE(ValidID("0f8fad5bd9cb469fa16570867728950e"));
  EXPECT_FALSE(ValidID("{0f8fad5b-d9cb-469f-a165-70867728950e}"));
  EXPECT_FALSE(ValidID("urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e"));
  EXPECT_FALSE(ValidID("0f8fad5b-d9cb-469f-a165-70867728950"));
  EXPECT_FALSE(ValidID(""));
}

TEST(CustomPassword, PicksTheRequestedPassword) {
  // The space and the hyphen in the passwords must survive: stored custom passwords are returned
  // as they are, without compaction.
  auto incoming = CustomPassword(R"({"Incoming":"in pass","Outgoing":"out-pass"})", false);
  auto outgoing = CustomPassword(R"({"Incoming":"in pass","Outgoing":"out-pass"})", true);
  ASSERT_TRUE(incoming && outgoing);
  EXPECT_EQ(*incoming, "in pass");
  EXPECT_EQ(*outgoing, "out-pass");
}

TEST(CustomPassword, MalformedSecretsAreUnavailable) {
  const std::string cases[] = {
      "",
      "not json",
      R"(["in","out"])",
      R"({"Incoming":"in"})",
      R"({"Incoming":"in","Outgoing":7})",
      R"({"Incoming":"","Outgoing":"out"})",
      R"({"Incoming":"in\u0007","Outgoing":"out"})",
      R"({"Incoming":")" + std::string(513, 'p') + R"(","Outgoing":"out"})",
      R"({"Incoming":"in","Outgoing":"out","Padding":")" + std::string(8192, ' ') + R"("})",
  };
  for (const auto& secret : cases) {
    auto password = CustomPassword(secret, false);
    // Prints only the start, since the padded row is over 8000 bytes long.
    ASSERT_FALSE(password) << secret.substr(0, 60);
    EXPECT_TRUE(password.error().Is(kCredentialUnavailable));
  }
}

}  // namespace
}  // namespace quorvel::accounts
