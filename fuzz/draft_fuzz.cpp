// Fuzzes what the composer sends and the store keeps: the draft JSON and its
// checks, and address lists with the text a reply is addressed with. A list
// whose names hold neither encoded words nor control characters must read
// back the same from the text written for it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "adapters/mime/address_list_parser.h"
#include "modules/outgoing/json.h"
#include "modules/outgoing/validation.h"

namespace {

bool ReadsBack(const std::vector<quorvel::outgoing::Mailbox>& list) {
  for (const auto& mailbox : list) {
    if (mailbox.Name.find("=?") != std::string::npos) return false;
    for (unsigned char c : mailbox.Name) {
      if (c < 0x20 || c == 0x7F) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel::outgoing;
  static const quorvel::mime::AddressListParser parser;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto draft = ParseDraftJSON(text)) {
    (void)Validate(parser, false, *draft);
    (void)Validate(parser, true, *draft);
  }
  auto list = Addresses(parser, text);
  if (!list) return 0;
  std::string written = AddressText(*list);
  auto again = Addresses(parser, written);
  if (ReadsBack(*list) && written.size() <= kMaxAddressText && (!again || *again != *list)) {
    std::abort();
  }
  return 0;
}
