// Fuzzes the parsers of received messages: parseMIME, ParseRawMessage,
// ParseRawFiles and the header readers must refuse or accept any bytes without
// crashing, within their bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "adapters/mime/headers.h"
#include "adapters/mime/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  (void)quorvel::mime::parseMIME(raw);
  (void)quorvel::mime::ParseRawMessage(raw);
  (void)quorvel::mime::ParseRawFiles(raw);
  (void)quorvel::mime::replyHeaders(raw);
  (void)quorvel::mime::headerRecipients(raw, {});
  return 0;
}
