// The token vault: the account vault for Microsoft accounts. It keeps each
// token set in a protected file ("oauth/<account>.bin") and hands out an
// access token valid for two more minutes, refreshing and storing the set when
// needed; password accounts pass through to the password vault.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "adapters/credentials/oauth_store.h"
#include "adapters/providers/microsoft/token_client.h"
#include "modules/accounts/vault.h"

namespace quorvel::microsoft {

inline constexpr std::chrono::seconds kReuseMargin{120};
inline constexpr std::chrono::seconds kRefreshLimit{20};

class TokenVault final : public accounts::Vault,
                         public accounts::AuthorizedVault,
                         public accounts::SendingVault {
 public:
  // Refreshes run under `app` (the application's token), never under a
  // caller's: a refreshed set is always stored, whoever stopped waiting.
  TokenVault(Context app, std::shared_ptr<credentials::CustomStore> store,
             std::shared_ptr<accounts::Vault> passwords, std::shared_ptr<const TokenClient> tokens,
             TokenClient::Clock clock = Now);

  // The current access token, or the password of a password account.
  Result<std::string> Get(const Context& ctx, std::string_view ref) override;
  // A current access token that carries the SMTP send permission.
  Result<std::string> GetForSending(const Context& ctx, std::string_view ref) override;
  // A password, into the password vault.
  Error Put(const Context& ctx, std::string_view ref, std::string_view secret) override;
  Error PutAuthorized(const Context& ctx, std::string_view ref, std::string_view tokenSet) override;
  // The token file, then the password vault's entry; both may be missing.
  Error Delete(const Context& ctx, std::string_view ref) override;

 private:
  Result<std::string> get(const Context& ctx, std::string_view ref, bool sending);
  // Under mu_.
  Error save(const Context& ctx, std::string_view ref, const Token& token);

  Context app_;
  std::shared_ptr<credentials::CustomStore> store_;
  std::shared_ptr<accounts::Vault> passwords_;
  std::shared_ptr<const TokenClient> tokens_;
  TokenClient::Clock clock_;
  std::mutex mu_;
};

}  // namespace quorvel::microsoft
