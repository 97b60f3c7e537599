// RFC 5322 §3.4 address lists: mailboxes with or without display names, angle
// addresses (obsolete routes skipped), groups (their members are listed), and
// comments. Display names are decoded with the RFC 2047 decoder of this module,
// in any charset it knows.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::mime {

struct Mailbox {
  std::string name;     // decoded display name, empty when none
  std::string address;  // local-part@domain, the local part unquoted
};

// nullopt when the text is not a well-formed address list or names no address
// (a list of empty groups is well formed and gives an empty list).
std::optional<std::vector<Mailbox>> ParseAddressList(std::string_view text);

}  // namespace quorvel::mime
