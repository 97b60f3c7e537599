// Outgoing message composition: a Delivery becomes the exact bytes handed to
// DATA (plain text, quoted-printable, attachments in multipart/mixed as
// base64) and the envelope recipients. Everything is checked and written
// before any connection opens, so a refusal never leaves half a message.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"
#include "core/time.h"
#include "modules/outgoing/interfaces.h"
#include "modules/outgoing/records.h"

namespace quorvel::smtp {

inline constexpr std::size_t kMaxAttachments = 10;
inline constexpr std::size_t kMaxAttachmentBytes = 20971520;  // 20 MiB in all
inline constexpr std::size_t kMaxInheritedReferences = 20;
inline constexpr std::size_t kBase64Line = 76;

struct Composed {
  // CRLF line ends throughout.
  std::string Bytes;
  // Bare addresses, each once (local part exact, domain in any letter case).
  std::vector<std::string> Recipients;
};

// OUTGOING_INVALID for a draft that cannot be sent (unvalidated, no
// Message-ID, an account address that is not one address), ATTACHMENT_TOO_LARGE
// over the attachment limits, or the random source's error for the boundary.
Result<Composed> encode(const outgoing::AddressParser& parser, const outgoing::Delivery& delivery,
                        SystemTime now);

// Appends the multipart/mixed Content-Type line, the blank line and the whole
// body: the text part, then each attachment. On error `out` is unusable.
Error mixedBody(std::string& out, const outgoing::Delivery& delivery);

}  // namespace quorvel::smtp
