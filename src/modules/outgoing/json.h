// The JSON form of a Draft: the payload column of the outgoing table and what
// crosses the bridge. Every key is always written, in declared order (an
// absent attachment list as null); decoding is lenient (unknown keys ignored,
// missing ones zero) but a member of the wrong type is an error.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "modules/outgoing/records.h"

namespace quorvel::outgoing {

// Far above the largest valid draft (bodies of 20,000 characters, three
// address lists of 4,096 bytes), so that only what is not a draft is refused.
inline constexpr std::size_t kMaxDraftJSON = 1048576;

json::ObjectWriter ToJSON(const Draft& draft);
void ReadJSON(json::ObjectReader& reader, Draft& draft);

std::string DraftJSON(const Draft& draft);
Result<Draft> ParseDraftJSON(std::string_view text);

}  // namespace quorvel::outgoing
