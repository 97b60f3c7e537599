// The assistant's error codes. The bound object turns each into its code and
// user-facing text; storage errors pass through unchanged.
#pragma once

#include "core/error.h"

namespace quorvel::assistant {

inline constexpr Code kInvalid{"AI_INVALID"};
inline constexpr Code kNotConfigured{"AI_NOT_CONFIGURED"};
inline constexpr Code kCredential{"AI_CREDENTIAL"};
inline constexpr Code kAuth{"AI_AUTH"};
inline constexpr Code kBalance{"AI_BALANCE"};
inline constexpr Code kRateLimit{"AI_RATE_LIMIT"};
inline constexpr Code kModel{"AI_MODEL"};
inline constexpr Code kNetwork{"AI_NETWORK"};
inline constexpr Code kResponse{"AI_RESPONSE"};
inline constexpr Code kNoText{"AI_NO_TEXT"};
inline constexpr Code kBusy{"AI_BUSY"};

}  // namespace quorvel::assistant
