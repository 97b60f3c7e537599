/*
 * Reads one Set-Cookie header into its name, value and domain, and judges expiry against a time
 * the caller supplies. ParseSetCookie cuts the header at semicolons and hands an Expires value to
 * ParseCookieDate, which splits it into tokens and offers each to the time, day, month and year
 * readers in turn. An unreadable Max-Age or Expires is passed over without rejecting the cookie.
 * Nothing is remembered between calls.
 */
#include "adapters/providers/icloud/set_cookie.h"

#include <array>
#include <cstdint>
#include <vector>

#include "core/utf8.h"

namespace quorvel::icloud {

namespace {

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// delimiter = %x09 / %x20-2F / %x3B-40 / %x5B-60 / %x7B-7E
bool IsDateDelimiter(unsigned char c) {
  return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) ||
         (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

// 1*2DIGIT followed by anything that is not a digit.
std::optional<int> LeadingNumber(std::string_view token, std::size_t minDigits,
                                 std::size_t maxDigits) {
  std::size_t digits = 0;
  int value = 0;
  while (digits < token.size() && IsDigit(token[digits])) {
    // A token with too many digits is refused, not cut short: with a limit of 2, "2025" is no day
    // and stays available as the year. The limit also keeps value from overflowing.
    if (digits == maxDigits) return std::nullopt;
    value = value * 10 + (token[digits] - '0');
    ++digits;
  }
  if (digits < minDigits) return std::nullopt;
  return value;
}

// hms-time = time-field ":" time-field ":" time-field, each 1*2DIGIT.
bool ParseTime(std::string_view token, int& hour, int& minute, int& second) {
  std::array<int, 3> fields{};
  std::size_t pos = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    std::size_t digits = 0;
    int value = 0;
    // Stops after two digits, so in "123:00:00" the "3" stands where a colon is required and the
    // token fails.
    while (pos < token.size() && IsDigit(token[pos]) && digits < 2) {
      value = value * 10 + (token[pos] - '0');
      ++pos;
      ++digits;
    }
    if (digits == 0) return false;
    fields[i] = value;
    if (i < 2) {
      if (pos >= token.size() || token[pos] != ':') return false;
      ++pos;
    }
  }
  // Other text may follow the seconds, but not a third digit. The output parameters are written
  // only after this last test.
  if (pos < token.size() && IsDigit(token[pos])) return false;
  hour = fields[0];
  minute = fields[1];
  second = fields[2];
  return true;
}

std::optional<int> MonthOf(std::string_view token) {
  static constexpr std::array<std::string_view, 12> kMonths{
      "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  // Three letters decide, so "Jan" and "January" both give 1, while a weekday such as "Wed"
  // matches no month.
  if (token.size() < 3) return std::nullopt;
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (utf8::AsciiEqualFold(token.substr(0, 3), kMonths[i])) return static_cast<int>(i) + 1;
  }
  return std::nullopt;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  // Counts years from March, which puts the leap day last. For 1970-01-01, y becomes 1969, era 4,
  // yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> ParseCookieDate(std::string_view text) {
  bool foundTime = false, foundDay = false, foundMonth = false, foundYear = false;
  int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && IsDateDelimiter(static_cast<unsigned char>(text[pos]))) ++pos;
    const std::size_t start = pos;
    while (pos < text.size() && !IsDateDelimiter(static_cast<unsigned char>(text[pos]))) ++pos;
    const std::string_view token = text.substr(start, pos - start);
    // Delimiters at the end of the text leave an empty token.
    if (token.empty()) continue;
    int h = 0, mi = 0, s = 0;
    // The order of the tests settles ambiguous numbers. In "Wed, 09-Jun-21 10:18:14 GMT", "09"
    // becomes the day and "21", with the day already taken, the year. "Wed" and "GMT" fit no
    // reader and are skipped, so the time is read as UTC whatever zone is named.
    if (!foundTime && ParseTime(token, h, mi, s)) {
      foundTime = true;
      hour = h, minute = mi, second = s;
    } else if (auto d = LeadingNumber(token, 1, 2); !foundDay && d) {
      foundDay = true;
      day = *d;
    } else if (auto m = MonthOf(token); !foundMonth && m) {
      foundMonth = true;
      month = *m;
    } else if (auto y = LeadingNumber(token, 2, 4); !foundYear && y) {
      foundYear = true;
      year = *y;
    }
  }
  // Two-digit years are widened: 99 becomes 1999 and 21 becomes 2021. A three-digit year such as
  // 121 stays as it is and fails the 1601 limit below.
  if (foundYear && year >= 70 && year <= 99) year += 1900;
  if (foundYear && year >= 0 && year <= 69) year += 2000;
  if (!foundTime || !foundDay || !foundMonth || !foundYear) return std::nullopt;
  if (day < 1 || day > 31 || year < 1601 || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  const std::int64_t seconds =
      DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

std::optional<SetCookie> ParseSetCookie(std::string_view header,
                                        std::chrono::system_clock::time_point now) {
  const std::size_t semicolon = header.find(';');
  const std::string_view pair = header.substr(0, semicolon);
  // Only the first "=" separates, so "a=b=c" has the name "a" and the value "b=c".
  const std::size_t eq = pair.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  SetCookie cookie;
  cookie.Name = std::string(TrimSpace(pair.substr(0, eq)));
  if (cookie.Name.empty()) return std::nullopt;
  std::string_view value = TrimSpace(pair.substr(eq + 1));
  // The length test keeps a lone quote from counting as both the opening and the closing one. Just
  // one pair is removed.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  cookie.Value = std::string(value);

  // The two verdicts are kept apart until all attributes are read, because their order in the
  // header must not matter. When an attribute is repeated, the last readable one counts.
  std::optional<bool> maxAgeExpired;
  std::optional<bool> expiresExpired;
  std::string_view rest =
      semicolon == std::string_view::npos ? std::string_view() : header.substr(semicolon + 1);
  while (!rest.empty()) {
    const std::size_t next = rest.find(';');
    const std::string_view attribute = rest.substr(0, next);
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    const std::size_t attrEq = attribute.find('=');
    const std::string_view name = TrimSpace(attribute.substr(0, attrEq));
    const std::string_view attrValue = attrEq == std::string_view::npos
                                           ? std::string_view()
                                           : TrimSpace(attribute.substr(attrEq + 1));
    if (utf8::AsciiEqualFold(name, "max-age")) {
      // §5.2.2: a leading "-" or digit, then digits only; anything else is ignored.
      std::string_view digits = attrValue;
      const bool negative = !digits.empty() && digits.front() == '-';
      if (negative) digits.remove_prefix(1);
      bool ok = !digits.empty();
      // The number is never converted, so a long run of digits cannot overflow. "0", "000" and
      // "-5" mean expired, "3600" does not, and "-" or "12x" leaves the verdict unset.
      bool zero = true;
      for (char c : digits) {
        ok = ok && IsDigit(c);
        zero = zero && c == '0';
      }
      if (ok) maxAgeExpired = negative || zero;
    } else if (utf8::AsciiEqualFold(name, "expires")) {
      if (auto when = ParseCookieDate(attrValue)) expiresExpired = *when < now;
    } else if (utf8::AsciiEqualFold(name, "domain")) {
      std::string_view domain = attrValue;
      // Removing the dot lets ".example.com" equal the plain host names that the client compares
      // it with.
      if (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
      cookie.Domain = utf8::AsciiLower(domain);
    }
  }
  // Max-Age wins over Expires (§5.3 step 3).
  cookie.Expired = maxAgeExpired ? *maxAgeExpired : expiresExpired.value_or(false);
  return cookie;
}

}  // namespace quorvel::icloud
