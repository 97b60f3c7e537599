// JSON forms of the iCloud records: the stored session (keys host, appleId,
// dsid, clientId, cookies; the service URL is never written), the page's
// Status and Alias, and the page's two requests.
#pragma once

#include <string>
#include <string_view>

#include "core/crypto.h"
#include "core/json.h"
#include "core/result.h"
#include "modules/icloud/records.h"

namespace quorvel::icloud {

// A stored session is at most this long.
inline constexpr std::size_t kMaxStoredSession = 65536;

// The stored text; the caller wipes it after writing.
SecureBuffer EncodeSession(const Session& session);
// Any decoding failure is ICLOUD_SESSION_INVALID; the parsed copy is wiped.
Result<Session> DecodeSession(std::string_view text);

json::ObjectWriter ToJSON(const Status& status);
json::ObjectWriter ToJSON(const Alias& alias);
void ReadJSON(json::ObjectReader& r, SessionRequest& request);
void ReadJSON(json::ObjectReader& r, ActionRequest& request);

}  // namespace quorvel::icloud
