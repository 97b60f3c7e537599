// The "to:" form of a mailbox search: a query that names a recipient address
// instead of text to find.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::mail {

// True when the query starts with "to:" in any ASCII letter case.
bool IsRecipientQuery(std::string_view query);

// The address of a recipient query: the text after "to:", trimmed of Unicode
// white space and lower-cased per code point.
std::string RecipientQueryAddress(std::string_view query);

}  // namespace quorvel::mail
