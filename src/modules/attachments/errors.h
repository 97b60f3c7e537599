// Error codes of the attachment catalogue and cache.
#pragma once

#include "core/error.h"

namespace quorvel::attachments {

inline constexpr Code kAttachmentInvalid{"ATTACHMENT_INVALID"};
inline constexpr Code kAttachmentUnavailable{"ATTACHMENT_UNAVAILABLE"};
inline constexpr Code kAttachmentTooLarge{"ATTACHMENT_TOO_LARGE"};

}  // namespace quorvel::attachments
