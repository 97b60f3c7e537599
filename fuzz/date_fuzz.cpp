// Fuzzes the RFC 5322 date parser: any bytes are refused or give an instant
// that writes as RFC 3339 and reads back as the same instant.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "adapters/mime/date.h"
#include "core/time.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto date = quorvel::mime::ParseDate(text);
  if (!date) return 0;
  std::string written = quorvel::FormatRFC3339(*date);
  auto back = quorvel::ParseRFC3339(written);
  if (!back || *back != *date) __builtin_trap();
  return 0;
}
