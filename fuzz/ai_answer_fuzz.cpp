// Fuzzes the strict reading of a model's finished answer: whatever it
// accepts passes the rules of an analysis, and its JSON, read again, gives
// the same analysis.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "adapters/ai/answer.h"
#include "core/json.h"
#include "modules/assistant/analysis.h"
#include "modules/assistant/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto analysis = quorvel::ai::DecodeAnswer(text);
  if (!analysis) return 0;
  if (quorvel::assistant::Validate(*analysis)) __builtin_trap();
  std::string again = quorvel::json::Encode(*analysis);
  quorvel::assistant::Analysis read;
  if (quorvel::json::Decode(again, again.size(), read) || !(read == *analysis)) __builtin_trap();
  return 0;
}
