/*
 * Checks how a Set-Cookie header becomes a name, value, domain and expired flag, and how the date
 * text inside it is read. ParseSetCookie takes the current time as an argument, so expiry is
 * judged against the fixed kNow and the results do not depend on the day the tests run.
 * ParseCookieDate is then tested alone, with exact Unix seconds.
 */
#include "adapters/providers/icloud/set_cookie.h"

#include <gtest/gtest.h>

namespace quorvel::icloud {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

// 2026-12-21 12:00:00 UTC.
const system_clock::time_point kNow{seconds(1797854400)};

TEST(SetCookieHeader, ReadsNameValueDomainAndExpiry) {
  struct Case {
    const char* name;
    const char* header;
    bool cookie;
    std::string value;
    std::string domain;
    bool expired;
  };
  // Max-Age decides before Expires: with a 1970 date and Max-Age=60 the cookie is still live. An
  // attribute that cannot be read is dropped without losing the cookie, whereas a missing equals
  // sign or an empty name gives no cookie at all.
  const Case cases[] = {
      {"plain", "A=1", true, "1", "", false},
      {"quoted value", R"(A="v1"; Path=/)", true, "v1", "", false},
      {"domain lower case without its dot", "A=1; Domain=.ICloud.com; Secure", true, "1",
       "icloud.com", false},
      {"max-age zero", "A=1; Max-Age=0", true, "1", "", true},
      {"negative max-age", "A=1; max-age=-5", true, "1", "", true},
      {"positive max-age", "A=1; Max-Age=3600", true, "1", "", false},
      {"max-age that is no number is ignored", "A=1; Max-Age=soon", true, "1", "", false},
      {"expires in the past", "A=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT", true, "1", "", true},
      {"expires in the future", "A=1; Expires=Fri, 01 Jan 2100 00:00:00 GMT", true, "1", "", false},
      {"max-age wins over expires", "A=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=60", true,
       "1", "", false},
      {"two-digit year of the past", "A=1; Expires=Sun, 06-Nov-94 08:49:37 GMT", true, "1", "",
       true},
      {"unreadable expires is ignored", "A=1; Expires=tomorrow", true, "1", "", false},
      {"empty value deletes nothing by itself", "A=; Path=/", true, "", "", false},
      {"no equals sign", "A; Path=/", false, "", "", false},
      {"empty name", "=1", false, "", "", false},
  };
  for (const auto& c : cases) {
    auto cookie = ParseSetCookie(c.header, kNow);
    ASSERT_EQ(cookie.has_value(), c.cookie) << c.name;
    if (!cookie) continue;
    EXPECT_EQ(cookie->Name, "A") << c.name;
    EXPECT_EQ(cookie->Value, c.value) << c.name;
    EXPECT_EQ(cookie->Domain, c.domain) << c.name;
    EXPECT_EQ(cookie->Expired, c.expired) << c.name;
  }
}

TEST(SetCookieHeader, ReadsCookieDatesOfRfc6265) {
  struct Case {
    const char* text;
    std::optional<long long> unix;
  };
  // The first three texts are different spellings of one instant, so the year 94 must read as
  // 1994. A text with no time, day 32, hour 24 or the year 1600 gives no date rather than a
  // corrected one.
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"Mon, 21 Dec 2026 12:00:00 GMT", 1797854400},
      {"06 Nov 1994", std::nullopt},
      {"Sun, 32 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1600 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto when = ParseCookieDate(c.text);
    ASSERT_EQ(when.has_value(), c.unix.has_value()) << c.text;
    if (when) {
      // The clock may tick finer than a second, so the value is cut to whole seconds before
      // comparing.
      EXPECT_EQ(std::chrono::duration_cast<seconds>(when->time_since_epoch()).count(), *c.unix)
          << c.text;
    }
  }
}

}  // namespace
}  // namespace quorvel::icloud
