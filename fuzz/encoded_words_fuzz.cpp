// Fuzzes the RFC 2047 decoder of header text: any bytes decode to valid UTF-8,
// and the strict base64 of encoded words never reads past its text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "adapters/mime/encoded_words.h"
#include "core/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!quorvel::utf8::IsValid(quorvel::mime::DecodeHeader(text))) __builtin_trap();
  std::string bytes;
  if (quorvel::mime::DecodeWordBase64(text, bytes) && bytes.size() > text.size()) __builtin_trap();
  return 0;
}
