// Wall-clock time as text: RFC 3339 in UTC (seconds, milliseconds, nanoseconds
// with always nine digits), the sortable `YYYY-MM-DDTHH:MM:SSZ` form, Unix
// seconds, and parsing RFC 3339 with any offset back to UTC.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quorvel {

using SystemTime = std::chrono::system_clock::time_point;

inline constexpr Code InvalidTime{"invalid time"};

SystemTime Now();

// "2024-05-01T08:30:00Z" — also the sort form used for ordered lists.
std::string FormatRFC3339(SystemTime t);
std::string FormatSortTime(SystemTime t);
// "2024-05-01T08:30:00.123Z"
std::string FormatRFC3339Milli(SystemTime t);
// "2024-05-01T08:30:00.123456789Z" (nine digits, also when they are zero)
std::string FormatRFC3339Nano(SystemTime t);

// Accepts "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" (T/t and Z/z in
// either case, up to nine fraction digits); the result is the UTC instant.
// Anything else, including out-of-range fields and instants SystemTime cannot
// hold (before 1678 or after 2261), is InvalidTime.
Result<SystemTime> ParseRFC3339(std::string_view text);

std::int64_t UnixSeconds(SystemTime t);
// Clamped to what SystemTime can hold.
SystemTime FromUnixSeconds(std::int64_t seconds);
std::int64_t UnixMilliseconds(SystemTime t);

}  // namespace quorvel
