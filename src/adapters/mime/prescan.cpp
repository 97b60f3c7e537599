#include "adapters/mime/prescan.h"

#include <string>
#include <unordered_set>

namespace quorvel::mime {
namespace {

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The value after "boundary" at `at`, if the text there is `boundary = value`.
std::string_view BoundaryAt(std::string_view raw, std::size_t at) {
  std::size_t i = at + 8;  // past "boundary"
  while (i < raw.size() && IsSpace(raw[i])) ++i;
  if (i >= raw.size() || raw[i] != '=') return {};
  ++i;
  while (i < raw.size() && IsSpace(raw[i])) ++i;
  if (i >= raw.size()) return {};
  if (raw[i] == '"') {
    std::size_t close = raw.find('"', i + 1);
    if (close == std::string_view::npos) return {};
    return raw.substr(i + 1, close - i - 1);
  }
  std::size_t start = i;
  while (i < raw.size() && !IsSpace(raw[i]) && raw[i] != ';' && raw[i] != '"') ++i;
  return raw.substr(start, i - start);
}

}  // namespace

bool WithinEntityBound(std::string_view raw) {
  static constexpr std::string_view kWord = "boundary";
  std::unordered_set<std::string_view> boundaries;
  bool anyDelimiter = false;
  // Two memchr-driven passes (for "b" and "B") find every candidate much
  // faster than a byte loop over a large base64 body.
  for (char first : {'b', 'B'}) {
    for (std::size_t at = raw.find(first);
         at != std::string_view::npos && at + kWord.size() <= raw.size();
         at = raw.find(first, at + 1)) {
      bool match = true;
      for (std::size_t k = 1; k < kWord.size() && match; ++k)
        match = Lower(raw[at + k]) == kWord[k];
      if (!match) continue;
      std::size_t after = at + kWord.size();
      while (after < raw.size() && IsSpace(raw[after])) ++after;
      if (after < raw.size() && raw[after] == '*') {
        // An RFC 2231 boundary (encoded or continued) is not worth decoding
        // here: count every line that could delimit a part instead.
        anyDelimiter = true;
        continue;
      }
      std::string_view b = BoundaryAt(raw, at);
      // Trailing white space is not part of a boundary (RFC 2046 §5.1.1).
      while (!b.empty() && IsSpace(b.back())) b.remove_suffix(1);
      if (b.empty()) continue;
      boundaries.insert(b);
      if (boundaries.size() > kMaxEntities) return false;
    }
  }
  if (boundaries.empty() && !anyDelimiter) return true;
  std::size_t delimiters = 0;
  for (std::size_t at = 0; at < raw.size();) {
    std::size_t nl = raw.find('\n', at);
    std::size_t end = nl == std::string_view::npos ? raw.size() : nl;
    if (end - at > 2 && raw[at] == '-' && raw[at + 1] == '-') {
      std::string_view line = raw.substr(at + 2, end - at - 2);
      while (!line.empty() && IsSpace(line.back())) line.remove_suffix(1);
      bool known = anyDelimiter || boundaries.count(line) > 0;
      if (!known && line.size() > 2 && line.substr(line.size() - 2) == "--") {
        known = boundaries.count(line.substr(0, line.size() - 2)) > 0;
      }
      if (known && ++delimiters > kMaxEntities) return false;
    }
    at = end + (nl == std::string_view::npos ? 0 : 1);
  }
  return true;
}

}  // namespace quorvel::mime
