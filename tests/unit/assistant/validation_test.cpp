/*
 * Pins down what the assistant accepts from its settings: addresses, keys, model names, styles and
 * custom names. Some checks return the cleaned value, others only say yes or no, and Normalize
 * applies the rules to a whole Config. The lengths are tested on both sides of their limits, so
 * moving a limit by one breaks a test.
 */
#include "modules/assistant/validation.h"

#include <gtest/gtest.h>

#include "modules/assistant/errors.h"

namespace quorvel::assistant {
namespace {

TEST(AssistantValidation, BaseURLs) {
  struct Case {
    const char* in;
    const char* want;  // nullptr: refused
  };
  const Case cases[] = {
      {"HTTPS://API.Example.COM/v1/", "https://api.example.com/v1"},
      {"  https://api.example.com//  ", "https://api.example.com"},
      {"https://api.example.com:8443/v1", "https://api.example.com:8443/v1"},
      {"https://[2001:db8::1]:8443/v1", "https://[2001:db8::1]:8443/v1"},
      {"http://127.0.0.1:11434/v1", "http://127.0.0.1:11434/v1"},
      {"http://LOCALHOST:8080", "http://localhost:8080"},
      {"http://[::1]:8080/v1", "http://[::1]:8080/v1"},
      {"http://api.example.com/v1", nullptr},
      {"http://127.0.0.1.example.com", nullptr},
      {"http://128.0.0.1:80", nullptr},
      {"https://api.example.com/v1?x=1", nullptr},
      {"https://api.example.com/v1#top", nullptr},
      {"https://user:pw@api.example.com", nullptr},
      {"https:api.example.com/v1", nullptr},
      {"ftp://api.example.com", nullptr},
      {"https://:443/v1/x", nullptr},
      {"https://api.example.com:0", nullptr},
      {"https://api.example.com:99999", nullptr},
      {"https://a b.example.com", nullptr},
  };
  for (const Case& c : cases) {
    Result<std::string> got = NormalizeBaseURL(c.in);
    if (c.want == nullptr) {
      // The && matters: error() is read only when there is no value.
      EXPECT_TRUE(!got && got.error().Is(kInvalid)) << c.in;
    } else {
      ASSERT_TRUE(got) << c.in;
      EXPECT_EQ(*got, c.want) << c.in;
    }
  }
  // The address is well formed and 620 bytes long, so it is refused for its length alone.
  EXPECT_FALSE(NormalizeBaseURL("https://example.com/" + std::string(600, 'a')));
}

// Blanks at the ends are trimmed, but one inside is an error. 512 characters pass and 513 do not;
// DEL and bytes beyond ASCII are refused.
TEST(AssistantValidation, Keys) {
  EXPECT_EQ(*CheckKey("  sk-12345678 \n"), "sk-12345678");
  EXPECT_EQ(CheckKey(std::string(512, 'k')).value(), std::string(512, 'k'));
  for (const std::string& bad : {std::string("sk-1234"), std::string("sk-12 345678"),
                                 std::string(513, 'k'), std::string("sk-1234567\x7f"),
                                 std::string("sk-\xc3\xa9"
                                             "12345678")}) {
    Result<std::string> got = CheckKey(bad);
    EXPECT_TRUE(!got && got.error().Is(kInvalid)) << bad;
  }
}

TEST(AssistantValidation, ModelsStylesAndNames) {
  EXPECT_TRUE(ValidModel("deepseek-chat"));
  EXPECT_TRUE(ValidModel("qwen2.5:7b_Q4-K"));
  EXPECT_TRUE(ValidModel(std::string(120, 'm')));
  for (const std::string& bad : {std::string(""), std::string("-model"), std::string("a b"),
                                 std::string(121, 'm'), std::string("gpt/4")}) {
    EXPECT_FALSE(ValidModel(bad)) << bad;
  }
  EXPECT_TRUE(ValidStyle("concise"));
  EXPECT_FALSE(ValidStyle("verbose"));
  // Four Chinese characters are a valid name, while a tab or a byte that is not UTF-8 is refused.
  // The limit is 40 characters.
  EXPECT_TRUE(ValidCustomName("本地模型"));
  EXPECT_TRUE(ValidCustomName(std::string(40, 'n')));
  EXPECT_FALSE(ValidCustomName(std::string(41, 'n')));
  EXPECT_FALSE(ValidCustomName("tab\there"));
  EXPECT_FALSE(ValidCustomName("\xff"));
}

TEST(AssistantValidation, NormalizeConfigurations) {
  Config empty;
  empty.Provider = "";
  // An empty provider falls back to deepseek, whereas an unknown one such as "other" is refused
  // further down.
  EXPECT_EQ(Normalize(empty)->Provider, "deepseek");

  Config dropped;
  dropped.Provider = "openai";
  dropped.CustomName = "Mine";
  // A custom name has no meaning for a built-in provider, so it is cleared rather than reported as
  // an error.
  EXPECT_TRUE(Normalize(dropped)->CustomName.empty());

  Config custom;
  custom.Provider = "custom";
  custom.CustomName = " Local ";
  custom.BaseURL = "HTTP://127.0.0.1:8080/v1/";
  Result<Config> got = Normalize(custom);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->CustomName, "Local");
  EXPECT_EQ(got->BaseURL, "http://127.0.0.1:8080/v1");

  Config unknown;
  unknown.Provider = "other";
  // noName and badURL start as copies of the configuration just accepted and change one field
  // each, so the refusal can only come from that field.
  Config noName = custom;
  noName.CustomName = "";
  Config badURL = custom;
  badURL.BaseURL = "http://api.example.com/v1";
  for (const Config& bad : {unknown, noName, badURL}) {
    Result<Config> refused = Normalize(bad);
    EXPECT_TRUE(!refused && refused.error().Is(kInvalid)) << bad.Provider << bad.BaseURL;
  }
}

}  // namespace
}  // namespace quorvel::assistant
