/*
 * Splits the top of a message into header fields in one forward pass and offers lookup and
 * unfolding on the result. The fields are views into the text passed in, so that text must outlive
 * them. Values keep their inner line ends until a caller runs Unfold, which returns a string of
 * its own.
 */
#include "adapters/mime/header_block.h"

#include "core/utf8.h"

namespace quorvel::mime {
namespace {

// RFC 5322 §3.6.8: printable US-ASCII except ":".
bool IsFieldNameChar(char c) {
  return c >= 33 && c <= 126 && c != ':';
}

struct Line {
  std::string_view text;  // without the line end
  std::size_t next;
};

Line LineAt(std::string_view raw, std::size_t at) {
  std::size_t nl = raw.find('\n', at);
  std::size_t end = nl == std::string_view::npos ? raw.size() : nl;
  std::size_t next = nl == std::string_view::npos ? raw.size() : nl + 1;
  std::size_t textEnd = end > at && raw[end - 1] == '\r' ? end - 1 : end;
  return {raw.substr(at, textEnd - at), next};
}

// The length of the field name when the line is a field ("Name: value").
std::size_t FieldName(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && IsFieldNameChar(line[i])) ++i;
  std::size_t nameEnd = i;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;  // obs-optional
  // White space before the colon is accepted but not counted, so "Subject : x" gives 7. Zero means
  // that the line is no field, which also covers a line that starts with white space.
  if (nameEnd == 0 || i >= line.size() || line[i] != ':') return 0;
  return nameEnd;
}

}  // namespace

std::optional<std::vector<HeaderField>> ParseHeaderBlock(std::string_view raw) {
  std::vector<HeaderField> fields;
  std::size_t at = 0;
  // An mbox "From " separator line before the first field is tolerated.
  if (raw.substr(0, 5) == "From ") at = LineAt(raw, 0).next;
  bool first = true;
  while (at < raw.size()) {
    Line line = LineAt(raw, at);
    if (line.text.empty()) break;
    std::size_t nameLength = FieldName(line.text);
    if (nameLength == 0) {
      // Once a field has been read, a stray line is dropped, and its indented followers fail
      // FieldName in the same way.
      if (first) return std::nullopt;
      at = line.next;
      continue;
    }
    first = false;
    std::size_t valueStart = at + line.text.find(':') + 1;
    std::size_t end = line.next;
    // Moves with each continuation line, so inner line ends stay in the value and the last one
    // does not: "To: a,\r\n b\r\n" gives " a,\r\n b".
    std::size_t valueEnd = at + line.text.size();
    // Continuation lines begin with white space.
    while (end < raw.size() && (raw[end] == ' ' || raw[end] == '\t')) {
      Line more = LineAt(raw, end);
      valueEnd = end + more.text.size();
      end = more.next;
    }
    fields.push_back({raw.substr(at, nameLength), raw.substr(valueStart, valueEnd - valueStart)});
    at = end;
  }
  if (first) return std::nullopt;
  return fields;
}

std::optional<std::string_view> FirstHeader(const std::vector<HeaderField>& fields,
                                            std::string_view name) {
  for (const HeaderField& f : fields) {
    if (utf8::AsciiEqualFold(f.name, name)) return f.value;
  }
  return std::nullopt;
}

std::string Unfold(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  std::string_view trimmed = utf8::Trim(out);
  return std::string(trimmed);
}

}  // namespace quorvel::mime
