// The model's finished answer read strictly: one JSON object with exactly
// summary, highlights, tasks and reply, none missing or null, that passes the
// rules of an analysis. Anything else is AI_RESPONSE.
#pragma once

#include <string_view>

#include "core/result.h"
#include "modules/assistant/records.h"

namespace quorvel::ai {

Result<assistant::Analysis> DecodeAnswer(std::string_view text);

}  // namespace quorvel::ai
