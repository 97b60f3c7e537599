// Text rules of the mailbox search: the "to:" recipient query, code-point
// counting and the simple per-code-point lower-casing used for addresses.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::mail {

// True when the query starts with "to:" in any ASCII letter case.
bool IsRecipientQuery(std::string_view query);

// The address of a recipient query: the text after "to:", trimmed of Unicode
// white space and lower-cased.
std::string RecipientQueryAddress(std::string_view query);

// Number of code points, or nullopt when the text is not valid UTF-8.
std::optional<std::size_t> CountCodePoints(std::string_view text);

// Simple (one code point to one) Unicode lower-case mapping; invalid
// sequences become U+FFFD.
std::string LowerCase(std::string_view text);

}  // namespace quorvel::mail
