// Fuzzes the RFC 5322 address-list parser and the recipient filter built on
// it: any bytes are refused or give mailboxes with an address and UTF-8 names.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/mime/addresses.h"
#include "adapters/mime/headers.h"
#include "core/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto mailboxes = quorvel::mime::ParseAddressList(text);
  if (!mailboxes) return 0;
  std::vector<std::string> recipients;
  for (const quorvel::mime::Mailbox& m : *mailboxes) {
    if (m.address.find('@') == std::string::npos || !quorvel::utf8::IsValid(m.name)) {
      __builtin_trap();
    }
    recipients = quorvel::mime::addRecipient(std::move(recipients), m.address);
  }
  return 0;
}
