/*
 * Answers yes or no on Apple IDs, alias labels and alias identifiers; the iCloud service runs
 * these tests before it contacts iCloud.
 */
#include "core/utf8.h"
#include "modules/icloud/interfaces.h"

namespace quorvel::icloud {

bool ValidAddress(std::string_view text, const outgoing::AddressParser& parser) {
  if (text.empty() || text.size() >= 255) return false;
  if (text.find_first_of("\r\n") != std::string_view::npos) return false;
  auto list = parser.ParseAddressList(text);
  // Comparing with the whole text refuses a form such as "Name <address>", whose parsed address is
  // shorter.
  return list && list->size() == 1 && list->front().Address == text;
}

bool ValidLabel(std::string_view label) {
  if (!utf8::IsValid(label) || utf8::CountCodePoints(label) > kMaxLabelCodePoints) return false;
  // The callback returns nothing to the walk, so a control character is remembered here.
  bool ok = true;
  utf8::ForEachCodePoint(label, [&ok](char32_t c, bool) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) ok = false;
  });
  return ok;
}

bool ValidAliasID(std::string_view id) {
  if (id.empty() || id.size() > 200) return false;
  for (char c : id) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && c != '_' && c != '-') return false;
  }
  return true;
}

}  // namespace quorvel::icloud
