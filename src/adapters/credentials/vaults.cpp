/*
 * Builds every credential store of one data directory on the same SecretService and
 * DataProtection, which therefore have to be created before the stores that take them.
 */
#include "adapters/credentials/vaults.h"

namespace quorvel::credentials {

std::shared_ptr<CustomVault> Vaults::AccountVault(std::shared_ptr<accounts::Vault> inner) const {
  return std::make_shared<CustomVault>(std::move(inner), customPasswords);
}

Vaults OpenVaults(const std::string& dataDirectory) {
  Vaults v;
  v.secrets = std::make_shared<SecretService>();
  v.protection = std::make_shared<DataProtection>(v.secrets);
  v.passwords = std::make_shared<Vault>(v.secrets, kAccountPasswordPrefix);
  // Both key vaults share one service. The second prefix begins with the first, yet their names
  // cannot collide, because Target refuses a "/" in a reference.
  v.assistantKey = std::make_shared<AIVault>(
      Vault(v.secrets, kAssistantKeyPrefix, Vault::kMaxAssistantKey),
      Vault(v.secrets, kLegacyAssistantKeyPrefix, Vault::kMaxAssistantKey));
  auto folder = [&](const char* name) {
    return std::make_shared<OAuthStore>(v.protection, dataDirectory + "/" + name);
  };
  v.microsoftTokens = folder("oauth");
  v.customPasswords = folder("custom-accounts");
  v.relaySession = folder("quorvel");
  v.icloudSessions = folder("icloud-privacy");
  return v;
}

}  // namespace quorvel::credentials
