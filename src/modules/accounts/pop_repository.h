// The store's statements behind POP3 receiving: which listed UIDLs already
// have a stored message, and the local number that stands for a UIDL in the
// message identifier "inbox-1-<number>". Filled by the store, used by the
// POP3 receiver.
#pragma once

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/result.h"

namespace quorvel::accounts {

inline constexpr std::size_t kMaxSavedPOPUIDs = 100000;
inline constexpr std::size_t kMaxPOPUIDL = 70;

// A UIDL as RFC 1939 §7 allows it: 1 to 70 characters from U+0021 to U+007E.
inline bool ValidPOPUID(std::string_view uidl) {
  if (uidl.empty() || uidl.size() > kMaxPOPUIDL) return false;
  return std::all_of(uidl.begin(), uidl.end(), [](char c) { return c >= 0x21 && c <= 0x7e; });
}

class POPRepository {
 public:
  virtual ~POPRepository() = default;
  // Those of `listed` whose message row is stored for the account.
  // ACCOUNT_INVALID for a malformed account identifier, MESSAGE_TOO_LARGE
  // for more than kMaxSavedPOPUIDs of them.
  virtual Result<std::set<std::string, std::less<>>> SavedPOPUIDs(
      const Context& ctx, std::string_view accountID, const std::vector<std::string>& listed) = 0;
  // The account's number of the UIDL, the same on every call (1 to 2^32-1,
  // else MESSAGE_TOO_LARGE); ACCOUNT_INVALID for a malformed identifier or UIDL.
  virtual Result<std::uint32_t> PreparePOPUID(const Context& ctx, std::string_view accountID,
                                              std::string_view uidl) = 0;
  // The UIDL of a local number; NOT_FOUND without one.
  virtual Result<std::string> POPUID(const Context& ctx, std::string_view accountID,
                                     std::uint32_t number) = 0;
};

}  // namespace quorvel::accounts
