/*
 * Routes secrets between a file store and an inner vault. Put goes straight to the inner vault and
 * PutCustom to the store, while Get lets a stored file win over the inner secret and Delete clears
 * both. PutAuthorized and GetForSending work only if the inner vault also implements the matching
 * interface.
 */
#include "adapters/credentials/custom_vault.h"

#include "adapters/credentials/errors.h"
#include "modules/accounts/failure.h"
#include "modules/accounts/validation.h"

namespace quorvel::credentials {

CustomVault::CustomVault(std::shared_ptr<accounts::Vault> inner, std::shared_ptr<CustomStore> store)
    : inner_(std::move(inner)), store_(std::move(store)) {}

Error CustomVault::Put(const Context& ctx, std::string_view ref, std::string_view secret) {
  return inner_->Put(ctx, ref, secret);
}

Error CustomVault::PutCustom(const Context& ctx, std::string_view ref, std::string_view secret) {
  if (!accounts::ValidID(ref)) return kAccountInvalid;
  // Parsing serves only as a check: the parsed copy is wiped and the original text is stored.
  auto checked = accounts::CustomPassword(secret, false);
  if (!checked) return checked.error();
  Wipe(*checked);
  return store_->Put(ctx, ref, secret);
}

Result<std::string> CustomVault::Get(const Context& ctx, std::string_view ref) {
  if (!accounts::ValidID(ref)) return kAccountInvalid;
  auto stored = store_->Get(ctx, ref);
  if (!stored) {
    const Error& err = stored.error();
    // Absence alone leads to the inner vault; a file that exists but cannot be read must not be
    // masked by another secret.
    if (err.Is(kFileNotExist)) return inner_->Get(ctx, ref);
    // A CredentialFailure already stands for CREDENTIAL_UNAVAILABLE and keeps
    // its stage; cancellation and expiry keep their meaning.
    if (err.As<accounts::CredentialFailure>() != nullptr || err.Is(Canceled) ||
        err.Is(DeadlineExceeded)) {
      return err;
    }
    return Wrap(err.Text(), kCredentialUnavailable);
  }
  // Checked again on the way out, so stored content that fails the check gives an error instead of
  // being returned.
  auto checked = accounts::CustomPassword(stored->view(), false);
  if (!checked) return checked.error();
  Wipe(*checked);
  return std::string(stored->view());
}

Error CustomVault::Delete(const Context& ctx, std::string_view ref) {
  if (!accounts::ValidID(ref)) return kAccountInvalid;
  // A failure here leaves the inner secret in place. The whole delete can be repeated, since
  // OAuthStore counts a missing file as removed.
  if (Error err = store_->Delete(ctx, ref)) return err;
  return inner_->Delete(ctx, ref);
}

Error CustomVault::PutAuthorized(const Context& ctx, std::string_view ref,
                                 std::string_view tokenSet) {
  // The interface is looked up at run time; an inner vault without it yields null.
  auto* authorized = dynamic_cast<accounts::AuthorizedVault*>(inner_.get());
  if (authorized == nullptr) return kMicrosoftOAuthRequired;
  return authorized->PutAuthorized(ctx, ref, tokenSet);
}

Result<std::string> CustomVault::GetForSending(const Context& ctx, std::string_view ref) {
  auto* sending = dynamic_cast<accounts::SendingVault*>(inner_.get());
  if (sending == nullptr) return kMicrosoftOAuthRequired;
  return sending->GetForSending(ctx, ref);
}

}  // namespace quorvel::credentials
