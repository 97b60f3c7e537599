// The assistant's configuration service: reads and saves the configuration
// with its key in the vault, clears the key, lists models and tests a
// connection, sending a stored key only to the endpoint it was saved for.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/result.h"
#include "modules/assistant/interfaces.h"
#include "modules/assistant/records.h"

namespace quorvel::assistant {

// A key with the stored configuration it belongs to. The key is wiped on
// destruction.
struct Credentials {
  std::string Key;
  assistant::Config Config;
  Credentials() = default;
  Credentials(const Credentials&) = delete;
  Credentials& operator=(const Credentials&) = delete;
  Credentials(Credentials&&) noexcept = default;
  Credentials& operator=(Credentials&&) noexcept = default;
  ~Credentials();
};

class Service {
 public:
  Service(std::shared_ptr<ConfigRepository> repository, std::shared_ptr<KeyVault> vault,
          std::shared_ptr<Provider> provider);

  Result<Config> Settings(const Context& ctx);
  // The saved configuration; with AI_CREDENTIAL when the new configuration is
  // saved but the old key could not be deleted, the saved one travels in
  // SaveOutcome::Saved as well.
  struct SaveOutcome {
    std::optional<assistant::Config> Saved;
    Error Err;
  };
  SaveOutcome Save(const Context& ctx, const SaveRequest& request);
  Error ClearKey(const Context& ctx);
  Result<std::vector<std::string>> Models(const Context& ctx, const ConnectionRequest& request);
  Error Check(const Context& ctx, const ConnectionRequest& request);

  // The key to use (the override after the key rule, else the stored one) and
  // the stored configuration; AI_NOT_CONFIGURED without either.
  Result<Credentials> credentials(const Context& ctx, std::string_view overrideKey);

 private:
  Result<StoredConfig> readStored(const Context& ctx);
  // Steps shared by Models and Check: the key, and the request's endpoint
  // with the stored features and style.
  Result<Credentials> connection(const Context& ctx, const ConnectionRequest& request);

  std::shared_ptr<ConfigRepository> repository_;
  std::shared_ptr<KeyVault> vault_;
  std::shared_ptr<Provider> provider_;
  // Serialises every read-modify-write of the configuration and the vault;
  // never held over a network call.
  std::mutex mu_;
};

}  // namespace quorvel::assistant
