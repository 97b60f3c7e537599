// What the iCloud alias service needs: the protected session store (one entry
// per account identifier), the remote client that talks to iCloud, and the
// address check shared with outgoing mail. Every blocking call takes a Context.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/crypto.h"
#include "core/result.h"
#include "modules/icloud/records.h"
#include "modules/outgoing/interfaces.h"

namespace quorvel::icloud {

class SessionStore {
 public:
  virtual ~SessionStore() = default;
  // kNoStoredSession when the account has none; any other error is trouble.
  virtual Result<SecureBuffer> Get(const Context& ctx, std::string_view accountID) = 0;
  virtual Error Put(const Context& ctx, std::string_view accountID, std::string_view bytes) = 0;
  // Deleting a missing entry succeeds.
  virtual Error Delete(const Context& ctx, std::string_view accountID) = 0;
};

// The iCloud web service. Each call may change the session's cookies (iCloud
// sets cookies in its answers), also when it fails.
class Remote {
 public:
  virtual ~Remote() = default;
  // Fills the session's DSID and service URL.
  virtual Error Validate(const Context& ctx, Session& session) = 0;
  virtual Result<std::vector<Alias>> List(const Context& ctx, Session& session) = 0;
  virtual Error Change(const Context& ctx, Session& session, const ActionRequest& request) = 0;
};

// Apple IDs and alias addresses: exactly one RFC 5322 address that is the
// whole text (no display name, no angle brackets), under 255 bytes, without
// CR or LF.
bool ValidAddress(std::string_view text, const outgoing::AddressParser& parser);

inline constexpr std::size_t kMaxLabelCodePoints = 80;

// New aliases' labels: valid UTF-8, at most 80 characters, no C0 or C1 controls.
bool ValidLabel(std::string_view label);
// Alias identifiers: 1 to 200 letters, digits, "_" and "-".
bool ValidAliasID(std::string_view id);

}  // namespace quorvel::icloud
