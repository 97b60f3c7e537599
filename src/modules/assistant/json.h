// JSON of the assistant's records: the stored configuration row (decoded over
// the default, so missing keys keep their default values), the requests the
// page sends and the analyses it receives and the cache keeps.
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "modules/assistant/records.h"

namespace quorvel::assistant {

// The stored row's bound; a longer text is AI_INVALID.
inline constexpr std::size_t kMaxStoredConfig = 4096;

json::ObjectWriter ToJSON(const Features& features);
json::ObjectWriter ToJSON(const Config& config);
void ReadJSON(json::ObjectReader& r, Features& features);
void ReadJSON(json::ObjectReader& r, Config& config);
void ReadJSON(json::ObjectReader& r, SaveRequest& request);
void ReadJSON(json::ObjectReader& r, ConnectionRequest& request);
void ReadJSON(json::ObjectReader& r, AnalyzeRequest& request);
json::ObjectWriter ToJSON(const Analysis& analysis);
void ReadJSON(json::ObjectReader& r, Analysis& analysis);

std::string StoredConfigJSON(const StoredConfig& stored);
Result<StoredConfig> ParseStoredConfig(std::string_view text);

}  // namespace quorvel::assistant
