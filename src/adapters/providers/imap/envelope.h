// A received message's list fields from its IMAP FETCH items: ENVELOPE
// (RFC 3501 §7.4.2, subject and names decoded from RFC 2047), INTERNALDATE and
// FLAGS, on the received-message template.
#pragma once

#include <optional>
#include <string_view>

#include "adapters/providers/imap/client.h"
#include "core/time.h"
#include "modules/mail/records.h"

namespace quorvel::imap {

mail::Message envelopeMessage(const FetchResult& fetched);

// "dd-Mon-yyyy hh:mm:ss +zzzz" (the day may be space-padded) as a UTC instant.
std::optional<SystemTime> ParseInternalDate(std::string_view text);

// Flags compare ignoring ASCII case (RFC 3501 §2.3.2 system flags).
bool HasFlag(const Value& flags, std::string_view flag);

}  // namespace quorvel::imap
