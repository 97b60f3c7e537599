/*
 * Extracts the four fields from JSON that may break off anywhere, by searching for each quoted
 * name instead of parsing the object. Every call starts from the beginning of the text and keeps
 * no state. Text and list fields share one string scanner, and a field not yet written comes back
 * empty.
 */
#include "adapters/ai/partial.h"

#include "core/json.h"

namespace quorvel::ai {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// The longest escape still in progress: "\u" and up to four hex digits.
constexpr std::size_t kMaxCut = 6;

// The decoded JSON string body `raw` (without quotes), or nullopt.
std::optional<std::string> decodeString(std::string_view raw) {
  // The quotes are put back so that the JSON decoder resolves the escapes.
  std::string quoted;
  quoted.reserve(raw.size() + 2);
  quoted.push_back('"');
  quoted.append(raw);
  quoted.push_back('"');
  std::string out;
  if (json::Decode(quoted, quoted.size(), out)) return std::nullopt;
  return out;
}

// Where the value of `name` starts (just after `opening`), or npos.
std::size_t fieldStart(std::string_view text, std::string_view name, char opening) {
  std::string quotedName = "\"" + std::string(name) + "\"";
  std::size_t at = text.find(quotedName);
  if (at == npos) return npos;
  std::size_t i = at + quotedName.size();
  while (i < text.size() && (text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                             text[i] == ' ' || text[i] == ':')) {
    ++i;
  }
  // A value of another type, such as null, counts as not written.
  if (i >= text.size() || text[i] != opening) return npos;
  return i + 1;
}

// When closed is false the text ended inside the string, and next is the end of the text.
struct Prefix {
  std::string value;
  bool closed = false;
  std::size_t next = 0;  // just after the closing quote
};

// The string value starting at `from`, as far as it is written.
Prefix decodedPrefix(std::string_view text, std::size_t from) {
  Prefix p;
  std::size_t i = from;
  while (i < text.size()) {
    if (text[i] == '\\') {
      // Skips the escaped character too, so \" does not end the string. After a final backslash i
      // passes the end, which stops the loop.
      i += 2;
      continue;
    }
    if (text[i] == '"') {
      p.closed = true;
      p.next = i + 1;
      p.value = decodeString(text.substr(from, i - from)).value_or("");
      return p;
    }
    ++i;
  }
  std::string_view tail = text.substr(from);
  for (std::size_t cut = 0; cut <= kMaxCut && cut <= tail.size(); ++cut) {
    if (auto decoded = decodeString(tail.substr(0, tail.size() - cut))) {
      p.value = std::move(*decoded);
      break;
    }
  }
  p.next = text.size();
  return p;
}

std::string textField(std::string_view text, std::string_view name) {
  std::size_t start = fieldStart(text, name, '"');
  if (start == npos) return {};
  return decodedPrefix(text, start).value;
}

std::vector<std::string> listField(std::string_view text, std::string_view name) {
  std::vector<std::string> items;
  std::size_t i = fieldStart(text, name, '[');
  if (i == npos) return items;
  while (i < text.size()) {
    char c = text[i];
    if (c == ']') break;
    if (c != '"') {
      // Steps over commas, spaces and anything else outside a string.
      ++i;
      continue;
    }
    Prefix element = decodedPrefix(text, i + 1);
    if (!element.value.empty()) items.push_back(std::move(element.value));
    // An unclosed item is the last one, kept as far as it is written.
    if (!element.closed) break;
    i = element.next;
  }
  return items;
}

}  // namespace

PartialAnalysis DecodePartial(std::string_view text) {
  PartialAnalysis out;
  out.Summary = textField(text, "summary");
  out.Highlights = listField(text, "highlights");
  out.Tasks = listField(text, "tasks");
  out.Reply = textField(text, "reply");
  return out;
}

}  // namespace quorvel::ai
