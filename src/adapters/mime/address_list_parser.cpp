/*
 * Serves the outgoing module's parser interface by converting each parsed mailbox into that
 * module's own type.
 */
#include "adapters/mime/address_list_parser.h"

#include "adapters/mime/addresses.h"

namespace quorvel::mime {

std::optional<std::vector<outgoing::Mailbox>> AddressListParser::ParseAddressList(
    std::string_view text) const {
  // The qualifier picks the free function; the bare name would find this member and recurse.
  auto parsed = mime::ParseAddressList(text);
  if (!parsed) return std::nullopt;
  std::vector<outgoing::Mailbox> list;
  list.reserve(parsed->size());
  for (auto& mailbox : *parsed) {
    list.push_back({std::move(mailbox.name), std::move(mailbox.address)});
  }
  return list;
}

}  // namespace quorvel::mime
