/*
 * Checks that mail dates become UTC instants. Each row is parsed by ParseDate and, if a date came
 * back, printed by FormatRFC3339 for comparison. Missing zones, impossible days and instants
 * outside the supported range must give no date.
 */
#include "adapters/mime/date.h"

#include <gtest/gtest.h>

namespace quorvel::mime {
namespace {

struct Case {
  const char* name;
  const char* text;
  const char* want;  // RFC 3339 UTC, or "" for no date
};

class Dates : public ::testing::TestWithParam<Case> {};

TEST_P(Dates, Parse) {
  auto t = ParseDate(GetParam().text);
  // No date turns into the empty string, so refusals fit the same table.
  EXPECT_EQ(t ? FormatRFC3339(*t) : "", GetParam().want);
}

// The offset is subtracted: 10:00 at +0800 is 02:00 UTC, and 10:00 at -0130 is 11:30. Two-digit
// years split at 50, so 06 is 2006 and 99 is 1999. Second 60 is held at 59 rather than rolling
// into the next day.
INSTANTIATE_TEST_SUITE_P(
    Rfc5322, Dates,
    ::testing::Values(
        Case{"full", "Tue, 1 Jul 2025 10:00:00 +0800", "2025-07-01T02:00:00Z"},
        Case{"no_weekday_no_seconds", "1 Jul 2025 10:00 -0130", "2025-07-01T11:30:00Z"},
        Case{"comment_after_zone", "Mon, 30 Jun 2025 23:59:59 +0000 (UTC)", "2025-06-30T23:59:59Z"},
        Case{"named_zone", "2 Jan 2006 15:04:05 PST", "2006-01-02T23:04:05Z"},
        Case{"gmt", "2 Jan 2006 15:04:05 GMT", "2006-01-02T15:04:05Z"},
        Case{"two_digit_year_below_50", "2 Jan 06 15:04:05 +0000", "2006-01-02T15:04:05Z"},
        Case{"two_digit_year_from_50", "2 Jan 99 15:04:05 +0000", "1999-01-02T15:04:05Z"},
        Case{"military_zone_is_utc", "2 Jan 2006 15:04:05 A", "2006-01-02T15:04:05Z"},
        Case{"leap_second", "31 Dec 2016 23:59:60 +0000", "2016-12-31T23:59:59Z"},
        Case{"year_before_1000", "1 Jan 0999 00:00 +0000", ""},
        Case{"latest_instant_held", "31 Dec 2261 23:59:59 +0000", "2261-12-31T23:59:59Z"},
        Case{"beyond_the_instants_held", "1 Jan 3000 00:00 +0000", ""},
        Case{"before_the_instants_held", "1 Jan 1200 00:00 +0000", ""},
        Case{"no_zone", "1 Jan 2020 00:00:00", ""},
        Case{"bad_day", "31 Feb 2020 00:00:00 +0000", ""},
        Case{"bad_month", "1 Foo 2020 00:00:00 +0000", ""}, Case{"garbage", "yesterday", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel::mime
