// Fuzzes the Content-Type and Content-Disposition parameter scanner: any bytes
// give a lower-case value and at most the bounded number of UTF-8 parameters,
// never a read past the end of the text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "adapters/mime/params.h"
#include "core/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  quorvel::mime::HeaderParams p = quorvel::mime::ParseParams(raw);
  if (p.value != quorvel::utf8::AsciiLower(p.value) || p.params.size() > 64) __builtin_trap();
  for (const auto& [name, value] : p.params) {
    if (!quorvel::utf8::IsValid(value)) __builtin_trap();
  }
  return 0;
}
