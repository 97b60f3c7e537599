// The exact JSON of the account records (the custom_config column, the stored
// custom password pair) and how they, and the connection form, decode.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "bridge/arguments.h"
#include "modules/accounts/failure_codes.h"
#include "modules/accounts/json.h"
#include "modules/accounts/validation.h"

namespace quorvel::accounts {
namespace {

// The quote, the backslash and the Chinese text are there for the encoder: the first two must come
// out escaped, the last unchanged.
CustomConfig FullConfig() {
  return CustomConfig{"公司邮箱 \"A\"",
                      "pop3",
                      {"pop.example.cn", 995, "tls", "张三@example.cn"},
                      {"smtp.example.cn", 587, "starttls", "u\\ser"}};
}

TEST(AccountJSONGolden, Encode) {
  CustomConfig bad;
  // Split in two because a hex escape takes every hex digit that follows, and "b" is one: written
  // together it would read as \xffb.
  bad.ServiceName =
      "a\xff"
      "b";
  // The first two bytes of a three-byte character. The whole cut-off sequence must become one
  // replacement character, EF BF BD, just like the single byte FF above.
  bad.Incoming.Username = "\xe4\xb8";
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  };
  // Compares exact text, so member order and spacing count too. Zero values are written out and
  // not dropped, control characters below 0x20 are escaped, and 0x7F passes through as it is.
  const Case cases[] = {
      {"custom configuration", EncodeCustomConfig(FullConfig()),
       R"({"serviceName":"公司邮箱 \"A\"","protocol":"pop3","incoming":{"host":"pop.example.cn",)"
       R"("port":995,"security":"tls","username":"张三@example.cn"},"outgoing":)"
       R"({"host":"smtp.example.cn","port":587,"security":"starttls","username":"u\\ser"}})"},
      {"zero configuration writes every member", EncodeCustomConfig(CustomConfig{}),
       R"({"serviceName":"","protocol":"","incoming":{"host":"","port":0,"security":"",)"
       R"("username":""},"outgoing":{"host":"","port":0,"security":"","username":""}})"},
      {"invalid UTF-8 in a configuration", EncodeCustomConfig(bad),
       "{\"serviceName\":\"a\xef\xbf\xbd"
       "b\",\"protocol\":\"\",\"incoming\":{\"host\":\"\",\"port\":0,\"security\":\"\","
       "\"username\":\"\xef\xbf\xbd\"},\"outgoing\":{\"host\":\"\",\"port\":0,"
       "\"security\":\"\",\"username\":\"\"}}"},
      {"password pair", EncodeCustomPasswords("in pw\"1", "密码\\2"),
       R"({"Incoming":"in pw\"1","Outgoing":"密码\\2"})"},
      {"empty password pair", EncodeCustomPasswords("", ""), R"({"Incoming":"","Outgoing":""})"},
      {"control characters in a password", EncodeCustomPasswords("\x01\t", "\x7f"),
       "{\"Incoming\":\"\\u0001\\t\",\"Outgoing\":\"\x7f\"}"},
      {"invalid UTF-8 in a password", EncodeCustomPasswords("\xff", "ok"),
       "{\"Incoming\":\"\xef\xbf\xbd\",\"Outgoing\":\"ok\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(AccountJSONGolden, CustomConfigDecodes) {
  CustomConfig full;
  // The decoder returns an error, so false means success. Encoding and decoding must give back an
  // equal configuration.
  ASSERT_FALSE(DecodeCustomConfig(EncodeCustomConfig(FullConfig()), full));
  EXPECT_EQ(full, FullConfig());

  struct Case {
    const char* name;
    std::string text;
    bool ok;
    std::function<void(CustomConfig&)> want;  // applied to a zero configuration
  };
  // Null or missing members keep their zero value, while a value of the wrong type fails the whole
  // text. Ports are bounded by the range of int and not by what a port can be: 2147483647 passes
  // and 2147483648 does not. 993.0 is refused although it is a whole number.
  const Case cases[] = {
      {"empty object", "{}", true, [](CustomConfig&) {}},
      {"null", "null", true, [](CustomConfig&) {}},
      {"null members", R"({"serviceName":null,"incoming":null,"outgoing":{"port":null}})", true,
       [](CustomConfig&) {}},
      {"unknown keys ignored", R"({"protocol":"imap","x":[{}],"incoming":{"y":1,"port":993}})",
       true,
       [](CustomConfig& c) {
         c.Protocol = "imap";
         c.Incoming.Port = 993;
       }},
      {"ports of int range", R"({"incoming":{"port":-2147483648},"outgoing":{"port":2147483647}})",
       true,
       [](CustomConfig& c) {
         c.Incoming.Port = -2147483648;
         c.Outgoing.Port = 2147483647;
       }},
      {"port beyond int", R"({"incoming":{"port":2147483648}})", false, nullptr},
      {"port below int", R"({"outgoing":{"port":-2147483649}})", false, nullptr},
      {"fraction for a port", R"({"incoming":{"port":993.0}})", false, nullptr},
      {"text for a port", R"({"incoming":{"port":"993"}})", false, nullptr},
      {"number for a host", R"({"outgoing":{"host":1}})", false, nullptr},
      {"list for an endpoint", R"({"incoming":[]})", false, nullptr},
      {"flag for the protocol", R"({"protocol":true})", false, nullptr},
      {"a list at the top", "[]", false, nullptr},
      {"empty text", "", false, nullptr},
      {"trailing data", "{}{}", false, nullptr},
      {"invalid UTF-8", "{\"serviceName\":\"\xff\"}", false, nullptr},
  };
  for (const auto& c : cases) {
    CustomConfig got;
    // Must be gone after a successful decode: "{}" and "null" expect a zero configuration, so
    // decoding has to replace the target and not merge into it.
    got.Protocol = "stale";
    auto err = DecodeCustomConfig(c.text, got);
    ASSERT_EQ(!err, c.ok) << c.name << ": " << err.Text();
    // After a refusal the content of the target is left unchecked, so callers should not rely on
    // it.
    if (!c.ok) continue;
    CustomConfig want;
    c.want(want);
    EXPECT_EQ(got, want) << c.name;
  }
}

TEST(AccountJSONGolden, PasswordPairDecodes) {
  struct Case {
    const char* name;
    std::string text;
    const char* incoming;  // nullptr: CREDENTIAL_UNAVAILABLE
    const char* outgoing;
  };
  // The pair is valid as a whole or not at all: a missing, null, empty or otherwise refused
  // password on one side also makes the other unavailable. Keys must match in case. In the last
  // row the outgoing password alone takes 8192 bytes, and the keys and quotes around it push the
  // text beyond that.
  const Case cases[] = {
      {"both passwords", R"({"Incoming":"in pw 1","Outgoing":"密码"})", "in pw 1", "密码"},
      {"unknown keys ignored", R"({"x":1,"Incoming":"a","Outgoing":"b","y":null})", "a", "b"},
      {"a repeated key keeps its last value", R"({"Incoming":"a","Incoming":"c","Outgoing":"b"})",
       "c", "b"},
      {"escaped text", R"({"Incoming":"\u00e9\"","Outgoing":"\\"})", "é\"", "\\"},
      {"outgoing missing", R"({"Incoming":"a"})", nullptr, nullptr},
      {"outgoing null", R"({"Incoming":"a","Outgoing":null})", nullptr, nullptr},
      {"number for a password", R"({"Incoming":1,"Outgoing":"b"})", nullptr, nullptr},
      {"empty password", R"({"Incoming":"","Outgoing":"b"})", nullptr, nullptr},
      {"control character in a password", R"({"Incoming":"a\u0001","Outgoing":"b"})", nullptr,
       nullptr},
      {"keys in another case", R"({"incoming":"a","outgoing":"b"})", nullptr, nullptr},
      {"not an object", R"(["a","b"])", nullptr, nullptr},
      {"null", "null", nullptr, nullptr},
      {"invalid UTF-8", "{\"Incoming\":\"\xff\",\"Outgoing\":\"b\"}", nullptr, nullptr},
      {"trailing data", R"({"Incoming":"a","Outgoing":"b"}x)", nullptr, nullptr},
      {"beyond the stored bound",
       R"({"Incoming":"a","Outgoing":")" + std::string(8192, 'b') + R"("})", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // The flag picks the side: false for the incoming password, true for the outgoing one.
    auto incoming = CustomPassword(c.text, false);
    auto outgoing = CustomPassword(c.text, true);
    if (c.incoming == nullptr) {
      // Both sides are asked even though a row may spoil just one, which proves that the intact
      // password is withheld as well.
      EXPECT_TRUE(!incoming && incoming.error().Is(kCredentialUnavailable)) << c.name;
      EXPECT_TRUE(!outgoing && outgoing.error().Is(kCredentialUnavailable)) << c.name;
      continue;
    }
    // Stops here on an error, as the next lines dereference both results.
    ASSERT_TRUE(incoming && outgoing) << c.name;
    EXPECT_EQ(*incoming, c.incoming) << c.name;
    EXPECT_EQ(*outgoing, c.outgoing) << c.name;
  }
}

TEST(AccountJSONGolden, ConnectionFormDecodes) {
  // Eight arguments, at index 0 to 7: a full form, two forms that differ in how `custom` is empty,
  // a null, and four that must be refused.
  const auto args = nlohmann::ordered_json::parse(
      R"([{"operationId":"op","provider":"custom","email":"e@x.cn","name":"名","secret":"s",)"
      R"("smtpSecret":"t","custom":{"protocol":"imap","incoming":{"port":993}},"x":1},)"
      R"({"provider":"gmail","custom":null},{"custom":{}},null,)"
      R"({"secret":1},{"custom":[]},{"custom":{"incoming":{"port":"1"}}},"form"])");
  ConnectRequest form;
  ASSERT_FALSE(bridge::DecodeArgument(args, 0, form));
  EXPECT_EQ(form.OperationID, "op");
  EXPECT_EQ(form.Provider, "custom");
  EXPECT_EQ(form.Email, "e@x.cn");
  EXPECT_EQ(form.Name, "名");
  EXPECT_EQ(form.Secret, "s");
  EXPECT_EQ(form.SMTPSecret, "t");
  CustomConfig custom;
  custom.Protocol = "imap";
  custom.Incoming.Port = 993;
  // Members the form leaves out, such as the incoming host, stay at zero, and the unknown key "x"
  // does no harm.
  EXPECT_EQ(form.Custom, custom);

  ConnectRequest gmail;
  ASSERT_FALSE(bridge::DecodeArgument(args, 1, gmail));
  EXPECT_EQ(gmail.Provider, "gmail");
  EXPECT_FALSE(gmail.Custom.has_value()) << "null configuration is absent";
  // The optional tells the two apart: null leaves it unset, while {} yields a configuration with
  // zero members.
  ConnectRequest empty;
  ASSERT_FALSE(bridge::DecodeArgument(args, 2, empty));
  EXPECT_EQ(empty.Custom, CustomConfig{}) << "an empty configuration is present";
  // A null argument is accepted and gives a form without any values, unlike a missing one.
  ConnectRequest zero;
  ASSERT_FALSE(bridge::DecodeArgument(args, 3, zero));
  EXPECT_TRUE(zero.Provider.empty() && !zero.Custom.has_value());

  // Index 4 to 7 hold a number as secret, a list as configuration, text as a port and a bare
  // string; index 8 lies past the end of the array and must be refused like them.
  for (std::size_t index : {4, 5, 6, 7, 8}) {
    ConnectRequest refused;
    EXPECT_TRUE(bridge::DecodeArgument(args, index, refused)) << "argument " << index;
  }
}

}  // namespace
}  // namespace quorvel::accounts
