// The checks of what the user writes: draft identifiers, Message-IDs, address
// lists (bounded and parsed by the AddressParser the composition root hands
// over) and a whole draft before it is saved or sent.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "modules/outgoing/interfaces.h"
#include "modules/outgoing/records.h"

namespace quorvel::outgoing {

inline constexpr std::size_t kMaxAttachments = 10;
inline constexpr std::size_t kMaxAddressText = 4096;
inline constexpr std::size_t kMaxAddresses = 50;
inline constexpr std::size_t kMaxAddressBytes = 254;
inline constexpr std::size_t kMaxDisplayName = 80;
inline constexpr std::size_t kMaxSubject = 200;
inline constexpr std::size_t kMaxBody = 20000;
inline constexpr std::size_t kMaxReplyID = 80;
inline constexpr std::int64_t kMaxRevision = 1000000000;

// "draft-" followed by a UUID written in lower case.
bool ValidID(std::string_view id);

// An RFC 5322 msg-id of printable ASCII: "<left@right>", at most 512 bytes.
bool ValidMessageID(std::string_view text);

// The parsed list; empty for blank text. OUTGOING_INVALID for text over
// 4,096 bytes, control characters, a list that does not parse, more than 50
// addresses, an address that is not printable ASCII with an "@" or is 255
// bytes or longer, or a display name over 80 characters.
Result<std::vector<Mailbox>> Addresses(const AddressParser& parser, std::string_view text);

// The list written back as address-list text, ", " between addresses: display
// names as decoded (quoted where an atom would not read back the same) and
// local parts quoted where they are not dot-atoms.
std::string AddressText(const std::vector<Mailbox>& list);

// Every bound of a draft; when `sending`, also a subject, a body and at least
// one recipient, at most 50 in all. OUTGOING_INVALID otherwise.
Error Validate(const AddressParser& parser, bool sending, const Draft& draft);

}  // namespace quorvel::outgoing
