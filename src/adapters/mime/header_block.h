// The header block of an RFC 5322 message as a list of fields, each with its
// name and its raw (still folded) value, in the order they appear.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::mime {

struct HeaderField {
  std::string_view name;
  std::string_view value;  // raw, folded, without the line end
};

// nullopt when the text does not begin with a header field at all. Lines that
// are not fields are skipped, as mail readers do; the block ends at the first
// empty line or at the end of the text.
std::optional<std::vector<HeaderField>> ParseHeaderBlock(std::string_view raw);

// The value of the first field of that name (ASCII case-insensitive).
std::optional<std::string_view> FirstHeader(const std::vector<HeaderField>& fields,
                                            std::string_view name);

// The value unfolded (RFC 5322 §2.2.3: CR LF before white space removed) and
// trimmed of white space at both ends.
std::string Unfold(std::string_view value);

}  // namespace quorvel::mime
