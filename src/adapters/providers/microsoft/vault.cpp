/*
 * Hands out access tokens from stored token sets and renews a set when its access token is close
 * to its end. PutAuthorized checks a new set before storing it, and get reads one, checks it and
 * refreshes it when due. Both write through save, which puts the application's ID beside the set
 * so that get can compare the two. Reads, refreshes and writes of token files happen under mu_,
 * while Put goes to the password vault without it.
 */
#include "adapters/providers/microsoft/vault.h"

#include "adapters/credentials/errors.h"
#include "adapters/providers/microsoft/errors.h"
#include "core/codes.h"
#include "core/crypto.h"
#include "core/uuid.h"
#include "modules/accounts/failure.h"

namespace quorvel::microsoft {

namespace {

constexpr char kTokenFormat[] = "TOKEN_FORMAT";

// The plaintext of a token file.
struct StoredToken {
  std::string ClientID;
  Token Set;

  // get has many early returns; the destructor wipes the set on each of them.
  ~StoredToken() { Set.Wipe(); }
};

json::ObjectWriter ToJSON(const StoredToken& stored) {
  json::ObjectWriter w;
  w.Field("client_id", stored.ClientID).Field("token", microsoft::ToJSON(stored.Set));
  return w;
}

void ReadJSON(json::ObjectReader& reader, StoredToken& stored) {
  reader.Get("client_id", stored.ClientID).Get("token", stored.Set);
}

bool ValidReference(std::string_view ref) {
  return ref.size() == 36 && ValidUUID(ref);
}

}  // namespace

TokenVault::TokenVault(Context app, std::shared_ptr<credentials::CustomStore> store,
                       std::shared_ptr<accounts::Vault> passwords,
                       std::shared_ptr<const TokenClient> tokens, TokenClient::Clock clock)
    : app_(std::move(app)),
      store_(std::move(store)),
      passwords_(std::move(passwords)),
      tokens_(std::move(tokens)),
      clock_(std::move(clock)) {}

Error TokenVault::Put(const Context& ctx, std::string_view ref, std::string_view secret) {
  return passwords_->Put(ctx, ref, secret);
}

Error TokenVault::PutAuthorized(const Context& ctx, std::string_view ref,
                                std::string_view tokenSet) {
  if (!ValidReference(ref)) return accounts::CredentialFailure::New(kTokenFormat);
  Token token;
  // Decode's result is true on failure, so the access token is looked at only after a good decode.
  // A partly filled token is wiped as well.
  if (json::Decode(tokenSet, kMaxTokenBody, token) || !PrintableToken(token.Access)) {
    token.Wipe();
    return accounts::CredentialFailure::New(kTokenFormat);
  }
  // Tested before PrintableToken, which also refuses an empty text and would report it as a format
  // error.
  if (token.Refresh.empty()) {
    token.Wipe();
    return kMicrosoftRefreshTokenMissing;
  }
  if (!PrintableToken(token.Refresh)) {
    token.Wipe();
    return accounts::CredentialFailure::New(kTokenFormat);
  }
  auto [application, tenant] = EffectiveApplication(tokens_->config(), token);
  if (!validApplication(application, tenant)) {
    token.Wipe();
    return kAccountInvalid;
  }
  std::lock_guard lock(mu_);
  Error err = save(ctx, ref, token);
  token.Wipe();
  return err;
}

Error TokenVault::save(const Context& ctx, std::string_view ref, const Token& token) {
  StoredToken stored;
  // A set that names no application is stored under the built-in ID. If the configured clientID
  // later differs, get finds the two unequal and asks for a new sign-in.
  stored.ClientID = EffectiveApplication(tokens_->config(), token).first;
  stored.Set = token;
  std::string text = json::Encode(stored);
  Error err = store_->Put(ctx, ref, text);
  Wipe(text);
  return err ? accounts::CredentialError(err) : Error();
}

Result<std::string> TokenVault::Get(const Context& ctx, std::string_view ref) {
  return get(ctx, ref, false);
}

Result<std::string> TokenVault::GetForSending(const Context& ctx, std::string_view ref) {
  return get(ctx, ref, true);
}

Result<std::string> TokenVault::get(const Context& ctx, std::string_view ref, bool sending) {
  if (!ValidReference(ref)) return Error(kCredentialUnavailable);
  // Held across the refresh: two callers never refresh one set twice, and
  // never write a file at the same time.
  std::lock_guard lock(mu_);
  auto plain = store_->Get(ctx, ref);
  if (!plain) {
    // No token file means a password account, but a password is no use to a caller that needs a
    // sending token.
    if (plain.error().Is(credentials::kFileNotExist)) {
      if (sending) return Error(kMicrosoftReauthorize);
      return passwords_->Get(ctx, ref);
    }
    return accounts::CredentialError(plain.error());
  }
  StoredToken stored;
  const Config& config = tokens_->config();
  if (json::Decode(plain->view(), plain->size(), stored) || !PrintableToken(stored.Set.Refresh)) {
    return Error(kMicrosoftReauthorize);
  }
  auto [application, tenant] = EffectiveApplication(config, stored.Set);
  if (!validApplication(application, tenant) || stored.ClientID != application) {
    return Error(kMicrosoftReauthorize);
  }
  if (sending && !hasSendScope(config, stored.Set.Scope)) {
    return Error(kMicrosoftSendAuthRequired);
  }
  const std::int64_t now = UnixSeconds(clock_());
  // With ExpiresAt at 10000, the token is reused at 9879 (9999 is below 10000) and refreshed from
  // 9880 on.
  if (now + kReuseMargin.count() < stored.Set.ExpiresAt && PrintableToken(stored.Set.Access)) {
    return stored.Set.Access;
  }
  // The 20 seconds cover the refresh and the save together, so release waits until both are done.
  auto [refreshCtx, release] = WithTimeout(app_, kRefreshLimit);
  auto refreshed = tokens_->refresh(refreshCtx, stored.Set);
  if (!refreshed) {
    release();
    const Error& err = refreshed.error();
    if (err.Is(kReauthorize) || err.Is(kDenied) || err.Is(kConfiguration)) {
      return Error(kMicrosoftReauthorize);
    }
    return Error(kConnectionFailed);
  }
  // Saved before the token is handed out or its scope checked, because the answer may carry a new
  // refresh token that replaces the stored one.
  Error saved = save(refreshCtx, ref, *refreshed);
  release();
  if (saved) {
    refreshed->Wipe();
    return saved;
  }
  // The answer can name a narrower scope than the stored set did. The set stays saved, so Get can
  // still use it.
  if (sending && !hasSendScope(config, refreshed->Scope)) {
    refreshed->Wipe();
    return Error(kMicrosoftSendAuthRequired);
  }
  std::string access = refreshed->Access;
  refreshed->Wipe();
  return access;
}

Error TokenVault::Delete(const Context& ctx, std::string_view ref) {
  if (!ValidReference(ref)) return kCredentialUnavailable;
  std::lock_guard lock(mu_);
  // A failure here leaves the password entry in place, and a repeated Delete goes through both
  // steps again.
  if (Error err = store_->Delete(ctx, ref)) return accounts::CredentialError(err);
  return passwords_->Delete(ctx, ref);
}

}  // namespace quorvel::microsoft
