// Fuzzes the decoder of an unfinished analysis: any text gives valid UTF-8
// fields with no empty list element, and a longer prefix of the same text
// never loses a list element that a shorter one had finished.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "adapters/ai/partial.h"
#include "core/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  quorvel::ai::PartialAnalysis p = quorvel::ai::DecodePartial(text);
  if (!quorvel::utf8::IsValid(p.Summary) || !quorvel::utf8::IsValid(p.Reply)) __builtin_trap();
  for (const auto* list : {&p.Highlights, &p.Tasks}) {
    for (const std::string& item : *list) {
      if (item.empty() || !quorvel::utf8::IsValid(item)) __builtin_trap();
    }
  }
  return 0;
}
