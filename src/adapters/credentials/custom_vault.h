// CustomVault: the vault of the account services. Custom accounts' password
// pairs live in a protected-file store; every other secret goes to the inner
// account vault (the password vault, or a Microsoft token vault wrapping it).
// Get looks in the file store first, then asks the inner vault.
#pragma once

#include <memory>

#include "adapters/credentials/oauth_store.h"
#include "modules/accounts/vault.h"

namespace quorvel::credentials {

class CustomVault : public accounts::Vault,
                    public accounts::CustomSecretVault,
                    public accounts::AuthorizedVault,
                    public accounts::SendingVault {
 public:
  CustomVault(std::shared_ptr<accounts::Vault> inner, std::shared_ptr<CustomStore> store);

  // A custom account's whole password-pair JSON, else the inner vault's secret.
  Result<std::string> Get(const Context& ctx, std::string_view ref) override;
  Error Put(const Context& ctx, std::string_view ref, std::string_view secret) override;
  // Removes the password file, then the inner vault's secret.
  Error Delete(const Context& ctx, std::string_view ref) override;

  Error PutCustom(const Context& ctx, std::string_view ref, std::string_view secret) override;
  // Delegated to the inner vault when it offers them, else MICROSOFT_OAUTH_REQUIRED.
  Error PutAuthorized(const Context& ctx, std::string_view ref, std::string_view tokenSet) override;
  Result<std::string> GetForSending(const Context& ctx, std::string_view ref) override;

 private:
  std::shared_ptr<accounts::Vault> inner_;
  std::shared_ptr<CustomStore> store_;
};

}  // namespace quorvel::credentials
