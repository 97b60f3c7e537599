/*
 * Recognises a recipient search by its three-byte prefix and extracts the address behind it.
 */
#include "modules/mail/text.h"

#include "core/utf8.h"

namespace quorvel::mail {

bool IsRecipientQuery(std::string_view query) {
  return query.size() >= 3 && utf8::AsciiEqualFold(query.substr(0, 3), "to:");
}

std::string RecipientQueryAddress(std::string_view query) {
  // Call only after IsRecipientQuery succeeds: substr(3) throws std::out_of_range on shorter text.
  return utf8::Lower(utf8::Trim(query.substr(3)));
}

}  // namespace quorvel::mail
