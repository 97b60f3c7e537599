// Error codes of drafts and sending. Each is one sentinel, tested with
// Error::Is; the sender's two verdicts belong to its contract: SEND_UNCERTAIN
// means the message may have been delivered, SEND_REJECTED that the server
// refused it.
#pragma once

#include "core/error.h"

namespace quorvel::outgoing {

inline constexpr Code kOutgoingInvalid{"OUTGOING_INVALID"};
inline constexpr Code kDraftConflict{"DRAFT_CONFLICT"};
inline constexpr Code kSendUnsupported{"SEND_UNSUPPORTED"};
inline constexpr Code kSendRejected{"SEND_REJECTED"};
inline constexpr Code kSendUncertain{"SEND_UNCERTAIN"};

}  // namespace quorvel::outgoing
