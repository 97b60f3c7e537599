/*
 * Converts SystemTime to and from UTC text and Unix counts. The formatters share Format, which
 * prints the calendar fields that Split computes. ParseRFC3339 goes the other way: it reads fixed
 * positions through Digits, then the optional fraction and the zone, and checks the range in whole
 * seconds before it converts to the finer clock unit. No state is kept between calls.
 */
#include "core/time.h"

#include <cstdio>

namespace quorvel {
namespace {

using std::chrono::duration_cast;
using std::chrono::floor;
using Nanos = std::chrono::nanoseconds;

// The cast drops the fraction toward zero, so with 64-bit nanoseconds the two limits are
// -9223372036 and 9223372036.
constexpr std::int64_t kMinSeconds =
    duration_cast<std::chrono::seconds>(SystemTime::min().time_since_epoch()).count();
constexpr std::int64_t kMaxSeconds =
    duration_cast<std::chrono::seconds>(SystemTime::max().time_since_epoch()).count();

// Calendar fields of `t` in UTC plus the nanoseconds within its second.
struct Fields {
  int year;
  unsigned month, day, hour, minute, second;
  std::int64_t nanos;
};

Fields Split(SystemTime t) {
  // Rounding down keeps the time of day non-negative before 1970: one second before the epoch is
  // day -1 plus 86399 seconds, hence 1969-12-31T23:59:59.
  auto days = floor<std::chrono::days>(t);
  std::chrono::year_month_day ymd{days};
  auto inDay = duration_cast<Nanos>(t - days);
  std::chrono::hh_mm_ss<Nanos> hms{inDay};
  return Fields{static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()),
                static_cast<unsigned>(hms.hours().count()),
                static_cast<unsigned>(hms.minutes().count()),
                static_cast<unsigned>(hms.seconds().count()),
                hms.subseconds().count()};
}

// Only 3 and 9 add a fraction; another value prints whole seconds. Digits are cut, not rounded, so
// 999999999 ns gives .999 and never carries into the next second.
std::string Format(SystemTime t, int fractionDigits) {
  Fields f = Split(t);
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02u:%02u:%02u", f.year, f.month, f.day,
                        f.hour, f.minute, f.second);
  std::string out(buf, static_cast<std::size_t>(n));
  if (fractionDigits == 3) {
    std::snprintf(buf, sizeof buf, ".%03lld", static_cast<long long>(f.nanos / 1000000));
    out += buf;
  } else if (fractionDigits == 9) {
    std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(f.nanos));
    out += buf;
  }
  out += 'Z';
  return out;
}

// Reads exactly `count` decimal digits, with no sign or space allowed. `out` changes only on
// success, and a field running past the end of the text fails.
bool Digits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
  if (pos + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  out = value;
  return true;
}

}  // namespace

SystemTime Now() {
  return std::chrono::system_clock::now();
}

std::string FormatRFC3339(SystemTime t) {
  return Format(t, 0);
}
// Fixed-width fields, largest unit first, make text order match time order down to the second.
std::string FormatSortTime(SystemTime t) {
  return Format(t, 0);
}
std::string FormatRFC3339Milli(SystemTime t) {
  return Format(t, 3);
}
std::string FormatRFC3339Nano(SystemTime t) {
  return Format(t, 9);
}

Result<SystemTime> ParseRFC3339(std::string_view text) {
  int year, month, day, hour, minute, second;
  // Twenty characters are the 19 up to the seconds plus at least one for the zone, so the fixed
  // indexes here and text[19] below stay in bounds.
  if (text.size() < 20 || !Digits(text, 0, 4, year) || text[4] != '-' ||
      !Digits(text, 5, 2, month) || text[7] != '-' || !Digits(text, 8, 2, day) ||
      (text[10] != 'T' && text[10] != 't') || !Digits(text, 11, 2, hour) || text[13] != ':' ||
      !Digits(text, 14, 2, minute) || text[16] != ':' || !Digits(text, 17, 2, second)) {
    return InvalidTime;
  }
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (text[pos] == '.') {
    ++pos;
    std::size_t digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // A tenth digit is refused rather than dropped, as the result holds nanoseconds.
      if (++digits > 9) return InvalidTime;
      nanos = nanos * 10 + (text[pos] - '0');
      ++pos;
    }
    if (digits == 0) return InvalidTime;
    // Scales a short fraction to nanoseconds: ".25" reads as 25 and seven more factors of ten make
    // 250000000.
    for (std::size_t i = digits; i < 9; ++i) nanos *= 10;
  }
  if (pos >= text.size()) return InvalidTime;
  int offsetMinutes = 0;
  if (text[pos] == 'Z' || text[pos] == 'z') {
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    int sign = text[pos] == '-' ? -1 : 1;
    int offH, offM;
    if (!Digits(text, pos + 1, 2, offH) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
        !Digits(text, pos + 4, 2, offM) || offH > 23 || offM > 59) {
      return InvalidTime;
    }
    // The sign covers hours and minutes together, so "-01:30" is -90. The offset is subtracted
    // later: 12:00+02:00 becomes 10:00 UTC.
    offsetMinutes = sign * (offH * 60 + offM);
    pos += 6;
  } else {
    return InvalidTime;
  }
  if (pos != text.size()) return InvalidTime;
  // A leap second (60) is refused: system_clock has no place for it.
  if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59) return InvalidTime;
  std::chrono::year_month_day ymd{std::chrono::year{year},
                                  std::chrono::month{static_cast<unsigned>(month)},
                                  std::chrono::day{static_cast<unsigned>(day)}};
  // Catches days that the month lacks, such as 30 February or 29 February outside a leap year.
  if (!ymd.ok()) return InvalidTime;
  auto seconds = std::chrono::sys_seconds{std::chrono::sys_days{ymd}} + std::chrono::hours{hour} +
                 std::chrono::minutes{minute} + std::chrono::seconds{second} -
                 std::chrono::minutes{offsetMinutes};
  // SystemTime counts nanoseconds in 64 bits (years 1678 to 2261); later or
  // earlier instants are refused rather than overflowed.
  auto count = seconds.time_since_epoch().count();
  // The limits themselves are excluded because the fraction is added afterwards: 9223372036
  // seconds plus .9 would pass the largest nanosecond count.
  if (count <= kMinSeconds || count >= kMaxSeconds) return InvalidTime;
  return SystemTime{duration_cast<SystemTime::duration>(seconds.time_since_epoch()) +
                    duration_cast<SystemTime::duration>(Nanos{nanos})};
}

std::int64_t UnixSeconds(SystemTime t) {
  // Rounds down, not toward zero: half a second before the epoch gives -1.
  return floor<std::chrono::seconds>(t).time_since_epoch().count();
}

SystemTime FromUnixSeconds(std::int64_t seconds) {
  // Out-of-range input is clamped to the nearest second that ParseRFC3339 would also accept, so
  // the conversion to nanoseconds cannot overflow.
  if (seconds <= kMinSeconds) seconds = kMinSeconds + 1;
  if (seconds >= kMaxSeconds) seconds = kMaxSeconds - 1;
  return SystemTime{std::chrono::seconds{seconds}};
}

std::int64_t UnixMilliseconds(SystemTime t) {
  // Rounds down as UnixSeconds does, so one nanosecond before the epoch is -1.
  return floor<std::chrono::milliseconds>(t).time_since_epoch().count();
}

}  // namespace quorvel
