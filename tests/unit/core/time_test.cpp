/*
 * Checks conversion between SystemTime, RFC 3339 text and Unix counts. Formatting always writes
 * UTC and drops the digits it does not show; parsing applies the offset and returns UTC. Rounding
 * goes towards the past, which matters for times before 1970.
 */
#include "core/time.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Builds a UTC time from calendar fields, giving the tests an expected value that does not depend
// on the parser.
SystemTime At(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s};
}

TEST(Time, Formats) {
  SystemTime t = At(2024, 5, 1, 8, 3, 9) + 123456789ns;
  EXPECT_EQ(FormatRFC3339(t), "2024-05-01T08:03:09Z");
  EXPECT_EQ(FormatSortTime(t), "2024-05-01T08:03:09Z");
  EXPECT_EQ(FormatRFC3339Milli(t), "2024-05-01T08:03:09.123Z");
  EXPECT_EQ(FormatRFC3339Nano(t), "2024-05-01T08:03:09.123456789Z");
  EXPECT_EQ(FormatRFC3339Nano(At(1999, 12, 31, 23, 59, 59)), "1999-12-31T23:59:59.000000000Z");
  // This is half a second before the epoch. Rounding towards zero would print
  // 1970-01-01T00:00:00Z.
  EXPECT_EQ(FormatRFC3339(At(1969, 12, 31, 23, 59, 59) + 500ms), "1969-12-31T23:59:59Z");
}

TEST(Time, ParseAcceptsOffsetsAndReturnsUtc) {
  struct Case {
    const char* text;
    SystemTime want;
  };
  // The offset is subtracted: 10:03:09+02:00 is 08:03:09, and 00:33:09-07:30 gives the same time.
  // The row for 2024-01-01 moves back across the year boundary.
  const Case cases[] = {
      {"2024-05-01T08:03:09Z", At(2024, 5, 1, 8, 3, 9)},
      {"2024-05-01t08:03:09z", At(2024, 5, 1, 8, 3, 9)},
      {"2024-05-01T10:03:09+02:00", At(2024, 5, 1, 8, 3, 9)},
      {"2024-05-01T00:33:09-07:30", At(2024, 5, 1, 8, 3, 9)},
      {"2024-01-01T00:30:00+01:00", At(2023, 12, 31, 23, 30, 0)},
      {"2024-05-01T08:03:09.5Z", At(2024, 5, 1, 8, 3, 9) + 500ms},
      {"2024-05-01T08:03:09.000000001Z", At(2024, 5, 1, 8, 3, 9) + 1ns},
      {"2024-02-29T00:00:00Z", At(2024, 2, 29, 0, 0, 0)},
  };
  for (const auto& c : cases) {
    auto parsed = ParseRFC3339(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(*parsed, c.want) << c.text;
  }
}

TEST(Time, ParseRefusesMalformedText) {
  // A fraction has one to nine digits, and second 60 is refused. The last two rows are well formed
  // but lie outside roughly 1677 to 2262, the span of a signed 64-bit count of nanoseconds.
  const char* cases[] = {
      "",
      "2024-05-01",
      "2024-05-01 08:03:09Z",
      "2024-05-01T08:03:09",
      "2024-05-01T08:03:09+0200",
      "2024-05-01T08:03:09.Z",
      "2024-05-01T08:03:09.1234567890Z",
      "2024-13-01T08:03:09Z",
      "2023-02-29T08:03:09Z",
      "2024-05-01T24:00:00Z",
      "2024-05-01T08:60:00Z",
      "2024-05-01T08:03:60Z",
      "2024-05-01T08:03:09Zjunk",
      "2024-05-01T08:03:09+24:00",
      "+024-05-01T08:03:09Z",
      "9999-12-31T23:59:59Z",
      "1000-01-01T00:00:00Z",
  };
  for (const char* text : cases) EXPECT_TRUE(ParseRFC3339(text).error().Is(InvalidTime)) << text;
}

TEST(Time, RoundTrips) {
  // The 2038 entry is one second past the largest signed 32-bit count of seconds.
  const SystemTime times[] = {
      At(2024, 5, 1, 8, 3, 9) + 123456789ns,
      At(1970, 1, 1, 0, 0, 0),
      At(2038, 1, 19, 3, 14, 8) + 1ns,
      At(2200, 12, 31, 23, 59, 59) + 999999999ns,
      At(1900, 1, 1, 0, 0, 0),
  };
  for (SystemTime t : times) {
    EXPECT_EQ(*ParseRFC3339(FormatRFC3339Nano(t)), t);
    // The shorter formats lose precision, so the time that comes back is the original rounded down
    // to the unit written.
    EXPECT_EQ(*ParseRFC3339(FormatRFC3339(t)), floor<seconds>(t));
    EXPECT_EQ(*ParseRFC3339(FormatRFC3339Milli(t)), floor<milliseconds>(t));
  }
}

TEST(Time, UnixSeconds) {
  EXPECT_EQ(UnixSeconds(At(1970, 1, 1, 0, 0, 0)), 0);
  EXPECT_EQ(UnixSeconds(At(2024, 5, 1, 0, 0, 0)), 1714521600);
  EXPECT_EQ(UnixSeconds(At(1969, 12, 31, 23, 59, 59) + 500ms), -1);
  EXPECT_EQ(FromUnixSeconds(1714521600), At(2024, 5, 1, 0, 0, 0));
  EXPECT_EQ(UnixMilliseconds(At(1970, 1, 1, 0, 0, 1) + 5ms), 1005);
  EXPECT_GT(UnixSeconds(Now()), 1700000000);
  // Counting this many seconds in nanoseconds would exceed 64 bits, and a wrapped result could
  // turn negative.
  EXPECT_GT(UnixSeconds(FromUnixSeconds(INT64_MAX)), 0) << "clamped, not overflowed";
}

}  // namespace
}  // namespace quorvel
