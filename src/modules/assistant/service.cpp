/*
 * Keeps the assistant's configuration row and its API key in step, the row in the repository and
 * the key in the vault under the row's CredentialRef. Settings, Save and the credentials lookup
 * read the row through readStored, which normalises it; Models and Check take key and endpoint
 * from connection before they call the provider. Methods that touch the row or the vault hold mu_,
 * and connection has released it by the time the provider is called.
 */
#include "modules/assistant/service.h"

#include "core/crypto.h"
#include "core/utf8.h"
#include "core/uuid.h"
#include "modules/assistant/errors.h"
#include "modules/assistant/validation.h"

namespace quorvel::assistant {

Credentials::~Credentials() {
  Wipe(Key);
}

Service::Service(std::shared_ptr<ConfigRepository> repository, std::shared_ptr<KeyVault> vault,
                 std::shared_ptr<Provider> provider)
    : repository_(std::move(repository)),
      vault_(std::move(vault)),
      provider_(std::move(provider)) {}

// Expects mu_ to be held by the caller and must not lock it itself, since std::mutex is not
// recursive. HasKey is derived from CredentialRef here, so the stored flag has no effect.
Result<StoredConfig> Service::readStored(const Context& ctx) {
  Result<StoredConfig> stored = repository_->AIConfig(ctx);
  if (!stored) return stored.error();
  Result<Config> config = Normalize(stored->Config);
  if (!config) return config.error();
  stored->Config = std::move(*config);
  stored->Config.HasKey = !stored->CredentialRef.empty();
  return stored;
}

Result<Config> Service::Settings(const Context& ctx) {
  std::lock_guard lock(mu_);
  Result<StoredConfig> stored = readStored(ctx);
  if (!stored) return stored.error();
  return stored->Config;
}

Service::SaveOutcome Service::Save(const Context& ctx, const SaveRequest& request) {
  Result<Config> config = Normalize(request.Config);
  if (!config) return {std::nullopt, config.error()};
  // Normalize leaves Model untrimmed and unchecked, so both happen here.
  config->Model = std::string(utf8::Trim(config->Model));
  if (!ValidModel(config->Model) || !ValidStyle(config->Style)) return {std::nullopt, kInvalid};
  std::string key;
  if (!request.APIKey.empty()) {
    Result<std::string> checked = CheckKey(request.APIKey);
    if (!checked) return {std::nullopt, checked.error()};
    key = std::move(*checked);
  }
  // Wipes the key on each return below. It is declared after key, so it runs while the string
  // still exists.
  struct Wiper {
    std::string& s;
    ~Wiper() { Wipe(s); }
  } wiper{key};

  std::lock_guard lock(mu_);
  Result<StoredConfig> stored = readStored(ctx);
  if (!stored) return {std::nullopt, stored.error()};
  // A key saved for one endpoint is not carried over to another: changing the provider, or the
  // base URL of "custom", needs a key in the same request.
  if (!SameEndpoint(*config, stored->Config) && key.empty()) {
    return {std::nullopt, kNotConfigured};
  }
  std::string ref = stored->CredentialRef;
  bool newKey = !key.empty();
  if (newKey) {
    // A new key gets its own reference, so the old key stays usable until the row that points to
    // the new one is saved.
    ref = NewUUID();
    if (Error err = vault_->Put(ctx, ref, key)) {
      return {std::nullopt, Error::Wrap("storing the key", Error::Join({kCredential, err}))};
    }
  }
  // Reached when the endpoint is unchanged but no key was ever stored or sent.
  if (ref.empty()) return {std::nullopt, kNotConfigured};
  StoredConfig next{*config, ref};
  next.Config.HasKey = true;
  if (Error err = repository_->SaveAIConfig(ctx, next)) {
    // The row still names the old key, so the key just stored is removed again.
    if (newKey) {
      if (Error undo = vault_->Delete(ctx, ref)) {
        return {std::nullopt, Error::Join({kCredential, undo, err})};
      }
    }
    return {std::nullopt, err};
  }
  // Without a new key ref equals the stored reference, and the key in use must not be deleted.
  if (!stored->CredentialRef.empty() && stored->CredentialRef != ref) {
    if (Error err = vault_->Delete(ctx, stored->CredentialRef)) {
      return {next.Config, Error::Wrap("deleting the old key", Error::Join({kCredential, err}))};
    }
  }
  return {next.Config, {}};
}

Error Service::ClearKey(const Context& ctx) {
  std::lock_guard lock(mu_);
  // Read without Normalize, so a row that fails the value rules can still have its key cleared.
  Result<StoredConfig> stored = repository_->AIConfig(ctx);
  if (!stored) return stored.error();
  if (!stored->CredentialRef.empty()) {
    // The vault goes first: if the deletion fails, the row keeps its reference and the call can be
    // repeated.
    if (Error err = vault_->Delete(ctx, stored->CredentialRef)) {
      return Error::Wrap("deleting the key", Error::Join({kCredential, err}));
    }
  }
  stored->CredentialRef.clear();
  stored->Config.HasKey = false;
  return repository_->SaveAIConfig(ctx, *stored);
}

Result<Credentials> Service::credentials(const Context& ctx, std::string_view overrideKey) {
  std::lock_guard lock(mu_);
  Result<StoredConfig> stored = readStored(ctx);
  if (!stored) return stored.error();
  Credentials out;
  out.Config = stored->Config;
  if (!overrideKey.empty()) {
    Result<std::string> checked = CheckKey(overrideKey);
    if (!checked) return checked.error();
    out.Key = std::move(*checked);
    return out;
  }
  if (stored->CredentialRef.empty()) return kNotConfigured;
  Result<std::string> key = vault_->Get(ctx, stored->CredentialRef);
  if (!key) return Error::Wrap("reading the key", Error::Join({kCredential, key.error()}));
  Result<std::string> checked = CheckKey(*key);
  // CheckKey returned its own copy, so the raw one is wiped before the result is examined, on
  // success and failure alike.
  Wipe(*key);
  if (!checked) return checked.error();
  out.Key = std::move(*checked);
  return out;
}

Result<Credentials> Service::connection(const Context& ctx, const ConnectionRequest& request) {
  Result<Credentials> creds = credentials(ctx, request.APIKey);
  if (!creds) return creds.error();
  // Works on a copy, because creds->Config must remain the stored configuration until the endpoint
  // comparison below.
  Config wanted = creds->Config;
  wanted.Provider = request.Provider;
  wanted.CustomName = request.CustomName;
  wanted.BaseURL = request.BaseURL;
  wanted.Model = std::string(utf8::Trim(request.Model));
  Result<Config> normalized = Normalize(std::move(wanted));
  if (!normalized) return normalized.error();
  // A stored key goes only to the endpoint it was saved for.
  if (request.APIKey.empty() && !SameEndpoint(*normalized, creds->Config)) {
    return kNotConfigured;
  }
  creds->Config = std::move(*normalized);
  return creds;
}

Result<std::vector<std::string>> Service::Models(const Context& ctx,
                                                 const ConnectionRequest& request) {
  Result<Credentials> creds = connection(ctx, request);
  if (!creds) return creds.error();
  return provider_->Models(ctx, creds->Key, creds->Config);
}

Error Service::Check(const Context& ctx, const ConnectionRequest& request) {
  // Fails before the vault is read. Models has no such test, so a list can be requested before a
  // model is chosen.
  if (!ValidModel(utf8::Trim(request.Model))) return kInvalid;
  Result<Credentials> creds = connection(ctx, request);
  if (!creds) return creds.error();
  return provider_->Check(ctx, creds->Key, creds->Config);
}

}  // namespace quorvel::assistant
