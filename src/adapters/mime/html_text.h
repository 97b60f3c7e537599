// The plain text of an HTML body: text tokens in order, one LF for each block
// tag, nothing from script, style, head, svg, iframe or object. Bounded at
// 262,144 bytes of output.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::mime {

inline constexpr std::size_t kMaxHTMLText = 262144;

std::string htmlText(std::string_view html);

}  // namespace quorvel::mime
