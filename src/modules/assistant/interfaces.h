// What the assistant's configuration service needs from outside: the store's
// configuration row, the key vault and the chat-completion provider client.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/result.h"
#include "modules/assistant/records.h"

namespace quorvel::assistant {

class ConfigRepository {
 public:
  virtual ~ConfigRepository() = default;
  // The default configuration when no row exists yet.
  virtual Result<StoredConfig> AIConfig(const Context& ctx) = 0;
  virtual Error SaveAIConfig(const Context& ctx, const StoredConfig& config) = 0;
};

// The AI key vault: keys by reference. A returned key is wiped by the caller.
class KeyVault {
 public:
  virtual ~KeyVault() = default;
  virtual Error Put(const Context& ctx, std::string_view ref, std::string_view key) = 0;
  virtual Result<std::string> Get(const Context& ctx, std::string_view ref) = 0;
  virtual Error Delete(const Context& ctx, std::string_view ref) = 0;
};

class Provider {
 public:
  virtual ~Provider() = default;
  // The service's model identifiers, valid ones only, sorted and unique.
  virtual Result<std::vector<std::string>> Models(const Context& ctx, std::string_view key,
                                                  const Config& config) = 0;
  // A short completion proving that the key and the model work.
  virtual Error Check(const Context& ctx, std::string_view key, const Config& config) = 0;
};

}  // namespace quorvel::assistant
