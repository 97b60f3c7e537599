// What a protocol adapter is handed for a stored account: its profile and the
// secret read from the vault.
#include "core/crypto.h"
#include "modules/accounts/failure.h"
#include "modules/accounts/service.h"

namespace quorvel::accounts {

Service::Credentials::~Credentials() {
  Wipe(secret);
}

Result<Service::Credentials> Service::credentials(const Context& ctx, const Record& record) {
  if (record.Account.Status != kStatusConnected) return kAccountDisconnected;
  auto profile = ResolveRecord(record);
  if (!profile) return profile.error();
  auto secret = vault_->Get(ctx, record.CredentialRef);
  if (!secret) return CredentialError(secret.error());
  Credentials out;
  out.profile = std::move(*profile);
  out.secret = std::move(*secret);
  Wipe(*secret);
  return out;
}

}  // namespace quorvel::accounts
