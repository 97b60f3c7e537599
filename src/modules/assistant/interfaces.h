// What the assistant needs from outside: the store's configuration row, its
// messages and cached analyses, the key vault and the chat-completion client.
#pragma once

#include <functional>
#include <optional>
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

// The messages to analyse and the cache of analyses, one per message.
class AnalysisRepository {
 public:
  virtual ~AnalysisRepository() = default;
  virtual Result<mail::Message> Get(const Context& ctx, const mail::MessageKey& key) = 0;
  // None unless the message's row carries `fingerprint`; AI_RESPONSE for a
  // stored result over its bound or failing the rules of an analysis.
  virtual Result<std::optional<Analysis>> AIAnalysis(const Context& ctx,
                                                     const mail::MessageKey& key,
                                                     std::string_view fingerprint) = 0;
  // Inserts the message's row or replaces its fingerprint and result.
  virtual Error SaveAIAnalysis(const Context& ctx, const mail::MessageKey& key,
                               std::string_view fingerprint, const Analysis& analysis) = 0;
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
  // The analysis of `input` by the configured model, strictly decoded and
  // validated (no model, time or truncation flag); `onPartial` sees each
  // partial result as the answer streams in.
  using PartialHandler = std::function<void(Analysis partial)>;
  virtual Result<Analysis> Analyze(const Context& ctx, std::string_view key, const Input& input,
                                   const PartialHandler& onPartial) = 0;
};

}  // namespace quorvel::assistant
