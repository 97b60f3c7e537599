// Fuzzes the assistant's stream reading: any bytes, cut into lines at a point
// taken from the input, give bounded lines, event lines that are a part of
// their line, and chunks that decode or are refused without a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "adapters/ai/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t cut = data[0] % (text.size() + 1);
  quorvel::ai::LineReader reader;
  auto onLine = [](std::string_view line) -> quorvel::Error {
    if (line.size() > quorvel::ai::kMaxStreamBytes) __builtin_trap();
    quorvel::ai::EventLine event = quorvel::ai::ParseEventLine(line);
    if (event.kind == quorvel::ai::EventLine::Kind::Data) {
      if (event.data.empty() || line.find(event.data) == std::string_view::npos) __builtin_trap();
      auto choices = quorvel::ai::DecodeChunk(event.data);
      (void)choices;
    }
    return {};
  };
  if (reader.Feed(text.substr(0, cut), onLine)) return 0;
  if (reader.Feed(text.substr(cut), onLine)) return 0;
  (void)reader.Finish(onLine);
  return 0;
}
