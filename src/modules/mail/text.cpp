#include "modules/mail/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace quorvel::mail {
namespace {

constexpr UChar32 kReplacement = 0xFFFD;

// Decodes the code point at `offset` and advances it; kReplacement for an
// invalid sequence.
UChar32 Next(std::string_view text, std::int32_t& offset) {
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), offset,
          static_cast<std::int32_t>(text.size()), c);
  return c < 0 ? kReplacement : c;
}

void Append(std::string& out, UChar32 c) {
  char buffer[U8_MAX_LENGTH];
  std::int32_t length = 0;
  UBool failed = false;
  U8_APPEND(reinterpret_cast<std::uint8_t*>(buffer), length, U8_MAX_LENGTH, c, failed);
  if (failed) return;
  out.append(buffer, static_cast<std::size_t>(length));
}

}  // namespace

bool IsRecipientQuery(std::string_view query) {
  return query.size() >= 3 && (query[0] == 't' || query[0] == 'T') &&
         (query[1] == 'o' || query[1] == 'O') && query[2] == ':';
}

std::string RecipientQueryAddress(std::string_view query) {
  std::string_view rest = query.substr(3);
  // Walk code points to find the first and last that are not white space.
  std::size_t begin = rest.size();
  std::size_t end = 0;
  std::int32_t offset = 0;
  while (static_cast<std::size_t>(offset) < rest.size()) {
    auto start = static_cast<std::size_t>(offset);
    UChar32 c = Next(rest, offset);
    if (u_isUWhiteSpace(c)) continue;
    if (begin == rest.size()) begin = start;
    end = static_cast<std::size_t>(offset);
  }
  if (begin >= end) return {};
  return LowerCase(rest.substr(begin, end - begin));
}

std::optional<std::size_t> CountCodePoints(std::string_view text) {
  std::size_t count = 0;
  std::int32_t offset = 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto length = static_cast<std::int32_t>(text.size());
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
  while (offset < length) {
    UChar32 c = 0;
    U8_NEXT(bytes, offset, length, c);
    if (c < 0) return std::nullopt;
    ++count;
  }
  return count;
}

std::string LowerCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::int32_t offset = 0;
  while (static_cast<std::size_t>(offset) < text.size()) {
    Append(out, u_tolower(Next(text, offset)));
  }
  return out;
}

}  // namespace quorvel::mail
