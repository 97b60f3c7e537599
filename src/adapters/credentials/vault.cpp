/*
 * Keeps short secrets in the Secret Service under names made of a fixed prefix and a reference.
 * Put, Get and Delete all pass through Target first, so a malformed reference is refused before
 * the service is asked. Put enforces both size limits, Get only the upper one.
 */
#include "adapters/credentials/vault.h"

#include "adapters/credentials/errors.h"
#include "core/crypto.h"

namespace quorvel::credentials {
namespace {

constexpr std::size_t kReferenceLength = 36;

}  // namespace

Vault::Vault(std::shared_ptr<SecretService> service, std::string prefix, std::size_t maxSecret)
    : service_(std::move(service)), prefix_(std::move(prefix)), maxSecret_(maxSecret) {}

Result<std::string> Vault::Target(std::string_view ref) const {
  if (ref.size() != kReferenceLength) return kInvalidReference;
  // The explicit length 5 is needed because the set contains a NUL; without it the view would end
  // there and the CR and LF would go unchecked.
  if (ref.find_first_of(std::string_view("/\\\0\r\n", 5)) != std::string_view::npos) {
    return kInvalidReference;
  }
  return prefix_ + std::string(ref);
}

Error Vault::Put(const Context& ctx, std::string_view ref, std::string_view secret) {
  auto target = Target(ref);
  if (!target) return target.error();
  if (secret.size() < kMinSecret || secret.size() > maxSecret_) return kInvalidSize;
  return service_->Store(ctx, Schema::kCredential, *target, *target, secret);
}

Result<std::string> Vault::Get(const Context& ctx, std::string_view ref) {
  auto target = Target(ref);
  if (!target) return target.error();
  auto found = service_->Lookup(ctx, Schema::kCredential, *target);
  if (!found) return found.error();
  if (!found->has_value()) return kNoCredential;
  std::string secret = std::move(**found);
  // Put's limit does not bind an item that some other program stored.
  if (secret.size() > maxSecret_) {
    Wipe(secret);
    return kInvalidStored;
  }
  return secret;
}

Error Vault::Delete(const Context& ctx, std::string_view ref) {
  auto target = Target(ref);
  if (!target) return target.error();
  return service_->Clear(ctx, Schema::kCredential, *target);
}

}  // namespace quorvel::credentials
