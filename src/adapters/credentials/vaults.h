// The credential stores of one data directory as start-up builds them: one
// Secret Service client (and its GLib loop) and one protection key shared by
// the password vault, the assistant's key vault and the four protected-file
// folders, plus the account vault that combines them.
#pragma once

#include <memory>
#include <string>

#include "adapters/credentials/ai_vault.h"
#include "adapters/credentials/custom_vault.h"
#include "adapters/credentials/oauth_store.h"
#include "adapters/credentials/vault.h"

namespace quorvel::credentials {

inline constexpr const char* kAccountPasswordPrefix = "Quorvel/IMAP/";
inline constexpr const char* kAssistantKeyPrefix = "Quorvel/AI/";
inline constexpr const char* kLegacyAssistantKeyPrefix = "Quorvel/AI/DeepSeek/";

struct Vaults {
  std::shared_ptr<SecretService> secrets;
  std::shared_ptr<DataProtection> protection;
  // App passwords and authorization codes of password accounts.
  std::shared_ptr<Vault> passwords;
  std::shared_ptr<AIVault> assistantKey;
  // Protected folders of the data directory.
  std::shared_ptr<OAuthStore> microsoftTokens;  // "oauth"
  std::shared_ptr<OAuthStore> customPasswords;  // "custom-accounts"
  std::shared_ptr<OAuthStore> relaySession;     // "quorvel"
  std::shared_ptr<OAuthStore> icloudSessions;   // "icloud-privacy"

  // The account vault over `inner` (the Microsoft token vault once there is
  // one, else the password vault) and the custom-password folder.
  std::shared_ptr<CustomVault> AccountVault(std::shared_ptr<accounts::Vault> inner) const;
};

// `dataDirectory` is absolute; nothing is created or contacted until first use.
Vaults OpenVaults(const std::string& dataDirectory);

}  // namespace quorvel::credentials
