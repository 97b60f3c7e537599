/*
 * Pairs two vaults: writes go to the current one, reads fall back to the legacy one, and deletes
 * reach both.
 */
#include "adapters/credentials/ai_vault.h"

namespace quorvel::credentials {

AIVault::AIVault(credentials::Vault current, credentials::Vault legacy)
    : current_(std::move(current)), legacy_(std::move(legacy)) {}

Error AIVault::Put(const Context& ctx, std::string_view ref, std::string_view secret) {
  return current_.Put(ctx, ref, secret);
}

Result<std::string> AIVault::Get(const Context& ctx, std::string_view ref) {
  auto current = current_.Get(ctx, ref);
  if (current) return current;
  auto legacy = legacy_.Get(ctx, ref);
  if (legacy) return legacy;
  // When both fail, the current vault's error is the one reported.
  return current.error();
}

Error AIVault::Delete(const Context& ctx, std::string_view ref) {
  Error current = current_.Delete(ctx, ref);
  // Runs even if the first delete failed; a legacy key left behind would be found by Get again.
  Error legacy = legacy_.Delete(ctx, ref);
  return current ? current : legacy;
}

}  // namespace quorvel::credentials
