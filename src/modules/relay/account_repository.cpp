/*
 * Fills in the source connection and origin of relay accounts on top of the mailbox store's
 * listing, using each account's link; accounts of other providers pass through unchanged.
 */
#include "modules/relay/account_repository.h"

#include <map>

#include "core/codes.h"
#include "core/uuid.h"

namespace quorvel::relay {

Result<std::vector<mail::Account>> AccountRepository::Accounts(const Context& ctx) {
  auto accounts = mailbox_->Accounts(ctx);
  if (!accounts) return accounts;
  // One origin lookup per connection within the call.
  std::map<std::string, std::string, std::less<>> origins;
  for (mail::Account& account : *accounts) {
    if (account.Provider != kProvider) continue;
    auto link = links_->QuorvelLink(ctx, account.ID);
    if (!link) {
      // An account without a link is still listed, just without a source filled in here; any other
      // lookup error fails the whole listing.
      if (link.error().Is(kNotFound)) continue;
      return link.error();
    }
    if (link->Provider != kProvider || !ValidUUID(link->ConnectionID)) continue;
    auto known = origins.find(link->ConnectionID);
    if (known == origins.end()) {
      // An empty origin is remembered too, so an unreadable session is not looked up again.
      known = origins.emplace(link->ConnectionID, origin_(ctx, link->ConnectionID)).first;
    }
    account.SourceID = link->ConnectionID;
    account.SourceOrigin = known->second;
  }
  return accounts;
}

}  // namespace quorvel::relay
