// The two checks other modules reuse for attachments: whether an
// account/message/attachment triple is well formed, and a file name made safe
// to show and to write to disk on any platform.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::attachments {

// The account identifier is a 36-character UUID; the message and attachment
// identifiers match ^[a-zA-Z0-9][a-zA-Z0-9_.-]{0,79}$. Callers that check a
// message key alone pass the attachment identifier "check".
bool ValidKey(std::string_view accountID, std::string_view messageID,
              std::string_view attachmentID);

// Invalid UTF-8, controls, format characters and the nine characters Windows
// forbids become "_"; spaces and dots are trimmed; at most 160 code points;
// a reserved device name gets a leading "_"; nothing left is "未命名附件".
std::string SafeName(std::string_view name);

}  // namespace quorvel::attachments
