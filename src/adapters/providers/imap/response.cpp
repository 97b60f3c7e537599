/*
 * Reads typed values out of parsed IMAP responses: numbers, text and the value paired with a FETCH
 * item name. A value of the wrong shape comes back as nullopt or null, not as an error. Pointers
 * from FetchItem lead into the Response's own args, so they last no longer than it does.
 */
#include "adapters/providers/imap/response.h"

#include <charconv>

namespace quorvel::imap {

namespace {

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool Value::IsAtom(std::string_view name) const {
  return kind == Kind::kAtom && EqualFold(text, name);
}

std::optional<std::uint64_t> Value::Number64() const {
  // Twenty digits hold the largest 64-bit value, 18446744073709551615; from_chars refuses larger
  // ones, and the end check refuses trailing text such as "12x".
  if (kind != Kind::kAtom || text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return n;
}

std::optional<std::uint32_t> Value::Number32() const {
  auto n = Number64();
  if (!n || *n > 0xffffffffULL) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

std::optional<std::string> Value::StringOrNil() const {
  switch (kind) {
    case Kind::kNil:
      return std::string();
    case Kind::kString:
    case Kind::kAtom:
      // A streamed literal gives an empty string, because its bytes went to the body sink.
      return text;
    case Kind::kList:
      break;
  }
  return std::nullopt;
}

const Value* Response::FetchItem(std::string_view itemName) const {
  if (name != "FETCH" || args.size() != 1 || !args[0].IsList()) return nullptr;
  const auto& items = args[0].items;
  // Items are read as name and value pairs, so a last name without a value is never matched.
  for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
    if (items[i].kind != Value::Kind::kAtom) continue;
    std::string_view item = items[i].text;
    // "BODY[]<0>" answers a request for "BODY[]" with a partial origin.
    if (auto lt = item.rfind('<');
        lt != std::string_view::npos && item.back() == '>' && lt > item.rfind(']')) {
      item = item.substr(0, lt);
    }
    if (EqualFold(item, itemName)) {
      return &items[i + 1];
    }
  }
  return nullptr;
}

}  // namespace quorvel::imap
