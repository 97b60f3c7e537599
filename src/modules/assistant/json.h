// JSON of the assistant's configuration records: the stored row (decoded over
// the default, so missing keys keep their default values) and the records the
// page sends and receives.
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

std::string StoredConfigJSON(const StoredConfig& stored);
Result<StoredConfig> ParseStoredConfig(std::string_view text);

}  // namespace quorvel::assistant
