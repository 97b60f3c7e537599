/*
 * Parses POP3 reply text that has already been read, without any I/O. Status lines go through
 * OkText and ErrorCode, a LIST reply through ListedSize, and UIDL lines one at a time through
 * Listing::Add, after which Sorted hands the entries over. Numbers share one strict decimal
 * parser, so malformed or overflowing values are refused rather than cut short.
 */
#include "adapters/providers/pop3/response.h"

#include <algorithm>
#include <charconv>

#include "modules/accounts/failure.h"
#include "modules/accounts/pop_repository.h"

namespace quorvel::pop3 {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view TrimBlank(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The fields of a line split at runs of spaces and tabs.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && IsBlank(line[at])) ++at;
    std::size_t end = at;
    while (end < line.size() && !IsBlank(line[end])) ++end;
    if (end > at) fields.push_back(line.substr(at, end - at));
    at = end;
  }
  return fields;
}

template <class T>
std::optional<T> Decimal(std::string_view text) {
  // The largest 64-bit value, 18446744073709551615, has 20 digits.
  if (text.empty() || text.size() > 20) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Overflow ends here: "4294967296" is refused for a 32-bit T and accepted for a 64-bit one.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string_view> OkText(std::string_view line) {
  if (line == "+OK") return std::string_view{};
  if (!line.starts_with("+OK ")) return std::nullopt;
  return TrimBlank(line.substr(4));
}

std::string ErrorCode(std::string_view line) {
  if (!line.starts_with("-ERR ")) return {};
  std::string_view text = TrimBlank(line.substr(5));
  if (!text.starts_with('[')) return {};
  const std::size_t close = text.find(']');
  if (close == std::string_view::npos) return {};
  // "-ERR [in-use] locked" gives "in-use" here and "IN-USE" after the loop.
  std::string code(text.substr(1, close - 1));
  for (char& c : code) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return code;
}

std::optional<std::uint64_t> ListedSize(std::string_view text, std::uint32_t number) {
  const auto fields = Fields(text);
  if (fields.size() < 2) return std::nullopt;
  // An empty optional also differs from `number`, so text that is no number is refused by the same
  // test. Fields after the size are ignored.
  if (Decimal<std::uint32_t>(fields[0]) != number) return std::nullopt;
  return Decimal<std::uint64_t>(fields[1]);
}

// After an error the listing must be dropped, since the number may already be recorded without its
// entry.
Error Listing::Add(std::string_view line) {
  const auto fields = Fields(line);
  if (fields.size() != 2 || entries_.size() >= kMaxEntries) return UIDLRequired();
  const auto number = Decimal<std::uint32_t>(fields[0]);
  if (!number || *number < 1 || *number > kMaxMessageNumber) return UIDLRequired();
  if (!accounts::ValidPOPUID(fields[1])) return UIDLRequired();
  // A repeated number or UID would make it unclear which message is meant, so either one refuses
  // the listing.
  if (!numbers_.insert(*number).second) return UIDLRequired();
  if (!uids_.emplace(fields[1]).second) return UIDLRequired();
  entries_.push_back(Entry{*number, std::string(fields[1])});
  return {};
}

std::vector<Entry> Listing::Sorted() && {
  std::sort(entries_.begin(), entries_.end(),
            [](const Entry& a, const Entry& b) { return a.number < b.number; });
  // Moves the entries out, which is why it can only be called on an expiring Listing.
  return std::move(entries_);
}

Error UIDLRequired() {
  return accounts::CustomFailure::New("POP3_UIDL_REQUIRED");
}

}  // namespace quorvel::pop3
