/*
 * Checks the path of iCloud cookies from pasted text to request header. ParseCookieText turns a
 * header line or a JSON object into a Cookies map, CheckCookies bounds the set as a whole, and
 * CookieHeader writes the map out again. Bad text and bad sets both give kSessionInvalid. The last
 * test covers the codes and user messages that iCloud failures carry.
 */
#include "modules/icloud/cookies.h"

#include <gtest/gtest.h>

#include "modules/accounts/failure.h"
#include "modules/icloud/errors.h"

namespace quorvel::icloud {
namespace {

std::string Repeat(char c, std::size_t n) {
  return std::string(n, c);
}

// Builds a JSON object with count distinct names, so 2 gives {"c0":"v","c1":"v"} and only the
// number of entries can cause a refusal.
std::string ManyCookiesJSON(int count) {
  std::string text = "{";
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ",";
    text += "\"c" + std::to_string(i) + "\":\"v\"";
  }
  return text + "}";
}

TEST(ICloudCookieText, ParsesOrRefusesAsTheRulesSay) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    Cookies expected;
  };
  // Limits are tested on both sides where it counts: a value of 8192 bytes passes and 8193 fails,
  // 64 JSON entries pass and 65 fail. The last text is 3 + 32766 = 32769 bytes, though trimming
  // would leave just "A=1", so the length limit applies before trimming.
  const Case cases[] = {
      {"header form, trimmed", "  A=1; B = 2 ;C=3  ", true, {{"A", "1"}, {"B", "2"}, {"C", "3"}}},
      {"quoted value kept without its quotes",
       R"(X-APPLE-WEBAUTH-TOKEN="v:1=a")",
       true,
       {{"X-APPLE-WEBAUTH-TOKEN", "v:1=a"}}},
      {"value keeps later equals signs", "A=b=c", true, {{"A", "b=c"}}},
      {"JSON object of strings", R"( {"A":"1","B":"x-y"} )", true, {{"A", "1"}, {"B", "x-y"}}},
      {"trailing semicolon", "A=1;", false, {}},
      {"empty part in the middle", "A=1;;B=2", false, {}},
      {"part without equals sign", "A=1; B", false, {}},
      {"same name twice", "A=1; A=2", false, {}},
      {"same name twice, once with spaces before the equals sign", "A=1; A =2", false, {}},
      {"empty value", "A=", false, {}},
      {"value of quotes only", R"(A="")", false, {}},
      {"value with a space", "A=b c", false, {}},
      {"value with a comma", "A=b,c", false, {}},
      {"value with a backslash", R"(A=b\c)", false, {}},
      {"value with a non-ASCII byte", "A=caf\xc3\xa9", false, {}},
      {"name with a space", "A B=1", false, {}},
      {"empty name", "=1", false, {}},
      {"name of 129 bytes", Repeat('n', 129) + "=1", false, {}},
      {"value of 8193 bytes", "A=" + Repeat('v', 8193), false, {}},
      {"value of 8192 bytes", "A=" + Repeat('v', 8192), true, {{"A", Repeat('v', 8192)}}},
      {"JSON with 64 entries", ManyCookiesJSON(64), true, {}},
      {"JSON with 65 entries", ManyCookiesJSON(65), false, {}},
      {"JSON value with a space", R"({"A":"b c"})", false, {}},
      {"JSON value that is no string", R"({"A":1})", false, {}},
      {"JSON array", R"(["A"])", false, {}},
      {"broken JSON", R"({"A":"1")", false, {}},
      {"JSON naming one cookie twice", R"({"A":"1","A":"2"})", false, {}},
      {"empty text", "   ", false, {}},
      {"longer than 32768 bytes", "A=1" + Repeat(' ', 32766), false, {}},
  };
  for (const auto& c : cases) {
    auto parsed = ParseCookieText(c.text);
    ASSERT_EQ(parsed.has_value(), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_TRUE(parsed.error().Is(kSessionInvalid)) << c.name;
      continue;
    }
    // An accepted case with an empty expected map checks acceptance only, as for the 64 JSON
    // entries.
    if (!c.expected.empty()) EXPECT_EQ(*parsed, c.expected) << c.name;
  }
}

TEST(ICloudCookieRules, BoundTheWholeSet) {
  // Each cookie costs its name, its value and 5 more bytes, as many as the equals sign, two quotes
  // and "; " take. Every value stays under 8192 bytes, so only the total can be refused: 738 bytes
  // for "e" makes exactly 32,768 and passes.
  Cookies big;
  // Four cookies of 8,000-byte values and 1-byte names: 4 × 8,006 = 32,024.
  for (char name : std::string("abcd")) big[std::string(1, name)] = Repeat('v', 8000);
  EXPECT_FALSE(CheckCookies(big));
  big["e"] = Repeat('v', 739);  // 32,024 + 745 = 32,769
  EXPECT_TRUE(CheckCookies(big).Is(kSessionInvalid));
  big["e"] = Repeat('v', 738);
  EXPECT_FALSE(CheckCookies(big));
  // A set without cookies is an error too, not a trivially small valid set.
  EXPECT_TRUE(CheckCookies({}).Is(kSessionInvalid));
}

TEST(ICloudCookieHeader, SortsByNameAndQuotesEveryValue) {
  auto parsed = ParseCookieText(R"(b=2; a="1"; B=3)");
  ASSERT_TRUE(parsed);
  // Sorting is by byte value, which puts "B" before "a". Quotes are dropped when parsing and added
  // to every value when writing.
  EXPECT_EQ(CookieHeader(*parsed), R"(B="3"; a="1"; b="2")");
}

TEST(ICloudFailures, CarryTheirCodeAndMessage) {
  auto failure = accounts::FailureOf(Failure(kActionUncertain));
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->Code, "ICLOUD_ACTION_UNCERTAIN");
  EXPECT_EQ(failure->Message, "操作结果暂未确认，请先刷新隐藏地址列表，再决定是否重试。");
  EXPECT_TRUE(Wrap("context", Failure(kBusy)).Is(kBusy));
  EXPECT_EQ(MessageOf("ICLOUD_SOMETHING_ELSE"), "无法完成 iCloud 隐藏地址操作，请稍后重试。");
}

}  // namespace
}  // namespace quorvel::icloud
