// The two attachment commands on an open INBOX: a message's BODYSTRUCTURE as
// its catalogue, and one part's body (BODY.PEEK, so \Seen is left alone)
// streamed through its transfer decoding with progress on every piece.
#pragma once

#include <cstdint>

#include "adapters/providers/imap/client.h"
#include "modules/attachments/interfaces.h"

namespace quorvel::imap {

inline constexpr std::uint64_t kMaxAnnouncedAttachment = 33554432;  // 32 MiB, encoded
inline constexpr std::uint64_t kMaxEncodedAttachment = 33554432;
inline constexpr std::uint64_t kMaxDecodedAttachment = 20971520;  // 20 MiB

// MESSAGE_INVALID for a failed command, a reply without exactly one message
// of `uid` or without a structure; MESSAGE_TOO_LARGE past the walk's bounds.
Result<std::vector<attachments::File>> FetchStructure(const Context& ctx, Client& client,
                                                      std::uint32_t uid);

// `file` is the server's own record of the part. A decoding failure or a
// bound broken while the body arrives closes the connection (the rest of the
// reply is not worth reading).
Result<attachments::Content> FetchPart(const Context& ctx, Client& client, std::uint32_t uid,
                                       const attachments::File& file,
                                       const attachments::Progress& progress);

}  // namespace quorvel::imap
