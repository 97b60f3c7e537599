// Content-Type and Content-Disposition values: the lower-cased value and its
// parameters (RFC 2045 §5.1), with RFC 2231 continuations and charsets and the
// RFC 2047 words that many mailers put inside quoted file names.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace quorvel::mime {

struct HeaderParams {
  std::string value;                          // "text/plain", "attachment"; lower case
  std::map<std::string, std::string> params;  // lower-case name → UTF-8 value
};

HeaderParams ParseParams(std::string_view raw);

}  // namespace quorvel::mime
