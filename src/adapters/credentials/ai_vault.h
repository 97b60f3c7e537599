// AIVault: the assistant's key, written under the current prefix and still read
// from the legacy one, so keys saved by older versions keep working until they
// are replaced or cleared.
#pragma once

#include "adapters/credentials/vault.h"
#include "modules/assistant/interfaces.h"

namespace quorvel::credentials {

// Serves both the account-side vault interface and the assistant's.
class AIVault : public accounts::Vault, public assistant::KeyVault {
 public:
  AIVault(credentials::Vault current, credentials::Vault legacy);

  Result<std::string> Get(const Context& ctx, std::string_view ref) override;
  Error Put(const Context& ctx, std::string_view ref, std::string_view secret) override;
  Error Delete(const Context& ctx, std::string_view ref) override;

 private:
  credentials::Vault current_;
  credentials::Vault legacy_;
};

}  // namespace quorvel::credentials
