// Vault: one namespace of short secrets in the Secret Service, the item's target
// name being a fixed prefix followed by the reference.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "adapters/credentials/secret_service.h"
#include "modules/accounts/vault.h"

namespace quorvel::credentials {

class Vault : public accounts::Vault {
 public:
  // Account passwords and authorization codes.
  static constexpr std::size_t kMaxAccountSecret = 128;
  // Current AI provider keys run past 128 bytes.
  static constexpr std::size_t kMaxAssistantKey = 512;
  static constexpr std::size_t kMinSecret = 8;

  Vault(std::shared_ptr<SecretService> service, std::string prefix,
        std::size_t maxSecret = kMaxAccountSecret);

  const std::string& Prefix() const { return prefix_; }

  // A missing item is kNoCredential.
  Result<std::string> Get(const Context& ctx, std::string_view ref) override;
  Error Put(const Context& ctx, std::string_view ref, std::string_view secret) override;
  // Deleting a missing item succeeds.
  Error Delete(const Context& ctx, std::string_view ref) override;

 private:
  Result<std::string> Target(std::string_view ref) const;

  std::shared_ptr<SecretService> service_;
  std::string prefix_;
  std::size_t maxSecret_;
};

}  // namespace quorvel::credentials
