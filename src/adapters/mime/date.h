// RFC 5322 §3.3 dates with the obsolete forms of §4.3: optional day of week,
// two- and three-digit years, optional seconds, named and military zones,
// comments anywhere.
#pragma once

#include <optional>
#include <string_view>

#include "core/time.h"

namespace quorvel::mime {

// The instant, or nullopt when the text is not a date (years outside
// 1000-9999 included).
std::optional<SystemTime> ParseDate(std::string_view text);

}  // namespace quorvel::mime
