// The RFC 5322 address-list parser of addresses.h (display names decoded per
// RFC 2047 in any charset the decoder knows) as the outgoing module asks for it.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "modules/outgoing/interfaces.h"

namespace quorvel::mime {

class AddressListParser final : public outgoing::AddressParser {
 public:
  std::optional<std::vector<outgoing::Mailbox>> ParseAddressList(
      std::string_view text) const override;
};

}  // namespace quorvel::mime
