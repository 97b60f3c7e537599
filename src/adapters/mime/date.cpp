/*
 * Turns a mail date into a UTC instant in one forward pass. ParseDate drives a small scanner
 * through day name, day, month, year, time and zone, skipping white space and comments between the
 * fields, and gives up with nullopt at the first field that does not fit. The time, calendar and
 * representable-range checks follow once the fields have been read. Nothing behind the zone is
 * looked at, so a trailing "(CEST)" has no effect.
 */
#include "adapters/mime/date.h"

#include <chrono>
#include <string>

#include "core/utf8.h"

namespace quorvel::mime {
namespace {

class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  // Does not report an unterminated comment: it consumes the rest of the text, and the next
  // required field then fails for want of input.
  void SkipCFWS() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++i_;
      } else if (c == '(') {
        int depth = 0;
        while (i_ < s_.size()) {
          char d = s_[i_++];
          if (d == '\\' && i_ < s_.size()) {
            ++i_;
          } else if (d == '(') {
            ++depth;
          } else if (d == ')' && --depth == 0) {
            break;
          }
        }
      } else {
        break;
      }
    }
  }
  bool AtEnd() const { return i_ >= s_.size(); }
  // Gives '\0' at the end, so callers can compare it with an expected character without a bounds
  // check.
  char Peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  bool Eat(char c) {
    if (Peek() != c) return false;
    ++i_;
    return true;
  }
  // Digits: returns the count read (at most `max`).
  int Number(int max, int& value) {
    // The cap leaves further digits unread: for a day written "123" it reads 12, and the "3" then
    // fails as a month. It also keeps value far from overflow.
    int n = 0;
    value = 0;
    while (n < max && i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
      value = value * 10 + (s_[i_] - '0');
      ++i_;
      ++n;
    }
    return n;
  }
  // May return an empty string, which both MonthIndex and ZoneName refuse.
  std::string Word() {
    std::size_t start = i_;
    while (i_ < s_.size() &&
           ((s_[i_] >= 'a' && s_[i_] <= 'z') || (s_[i_] >= 'A' && s_[i_] <= 'Z'))) {
      ++i_;
    }
    return utf8::AsciiLower(s_.substr(start, i_ - start));
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

int MonthIndex(const std::string& m) {
  static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
  // Only the exact three-letter form matches; "january" gives 0 and so no date.
  for (int k = 0; k < 12; ++k) {
    if (m == kMonths[k]) return k + 1;
  }
  return 0;
}

// RFC 5322 §4.3 obsolete zone names, in minutes east of UTC; military letters
// carry no reliable meaning and count as UTC ("-0000").
std::optional<int> ZoneName(const std::string& z) {
  if (z == "ut" || z == "gmt" || z == "z") return 0;
  if (z == "edt") return -4 * 60;
  if (z == "est" || z == "cdt") return -5 * 60;
  if (z == "cst" || z == "mdt") return -6 * 60;
  if (z == "mst" || z == "pdt") return -7 * 60;
  if (z == "pst") return -8 * 60;
  // "j" is the one letter that is not a military zone.
  if (z.size() == 1 && z[0] != 'j') return 0;
  return std::nullopt;
}

}  // namespace

std::optional<SystemTime> ParseDate(std::string_view text) {
  Scanner s(text);
  s.SkipCFWS();
  if (!(s.Peek() >= '0' && s.Peek() <= '9')) {
    // The day name needs three letters but is not compared with the date, and the comma behind it
    // is optional.
    std::string dayName = s.Word();
    if (dayName.size() != 3) return std::nullopt;
    s.SkipCFWS();
    s.Eat(',');
    s.SkipCFWS();
  }
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (s.Number(2, day) == 0) return std::nullopt;
  s.SkipCFWS();
  int month = MonthIndex(s.Word());
  if (month == 0) return std::nullopt;
  s.SkipCFWS();
  int yearDigits = s.Number(4, year);
  if (yearDigits < 2) return std::nullopt;
  // 49 becomes 2049 and 50 becomes 1950; a three-digit 103 becomes 2003.
  if (yearDigits == 2) year += year < 50 ? 2000 : 1900;
  if (yearDigits == 3) year += 1900;
  if (year < 1000 || year > 9999) return std::nullopt;
  s.SkipCFWS();
  if (s.Number(2, hour) == 0) return std::nullopt;
  s.SkipCFWS();
  if (!s.Eat(':')) return std::nullopt;
  s.SkipCFWS();
  if (s.Number(2, minute) != 2) return std::nullopt;
  s.SkipCFWS();
  if (s.Eat(':')) {
    s.SkipCFWS();
    if (s.Number(2, second) != 2) return std::nullopt;
  }
  s.SkipCFWS();
  int offset = 0;
  if (s.Peek() == '+' || s.Peek() == '-') {
    bool negative = s.Peek() == '-';
    s.Eat(s.Peek());
    int hhmm = 0;
    if (s.Number(4, hhmm) != 4) return std::nullopt;
    if (hhmm % 100 > 59) return std::nullopt;
    // "-0330" is read as 330, giving 3 * 60 + 30 = 210, and is then negated to -210.
    offset = (hhmm / 100) * 60 + hhmm % 100;
    if (negative) offset = -offset;
  } else {
    auto named = ZoneName(s.Word());
    if (!named) return std::nullopt;
    offset = *named;
  }
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  if (second == 60) second = 59;  // a leap second reads as the second before it
  using namespace std::chrono;
  year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                     std::chrono::day(static_cast<unsigned>(day))};
  // Refuses days the month does not have, such as 30 February or day 0.
  if (!ymd.ok()) return std::nullopt;
  // The offset is east of UTC and so is subtracted: 10:00 at -210 minutes is 13:30 UTC. Whole
  // seconds have room for every year accepted above, so the range test below works on a value that
  // has not overflowed.
  sys_seconds t = sys_days(ymd) + hours(hour) + minutes(minute) + seconds(second) - minutes(offset);
  // SystemTime counts nanoseconds in 64 bits (years 1678 to 2261): a later or
  // earlier date is no date rather than an overflowed one.
  if (t <= floor<seconds>(SystemTime::min()) || t >= floor<seconds>(SystemTime::max())) {
    return std::nullopt;
  }
  return time_point_cast<SystemTime::duration>(t);
}

}  // namespace quorvel::mime
