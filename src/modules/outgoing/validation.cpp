#include "modules/outgoing/validation.h"

#include <re2/re2.h>

#include "core/utf8.h"
#include "core/uuid.h"
#include "modules/outgoing/errors.h"

namespace quorvel::outgoing {
namespace {

constexpr std::size_t kMaxMessageID = 512;

// C0 and C1 controls and DEL.
bool IsControl(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

bool HasControl(std::string_view text) {
  bool found = false;
  utf8::ForEachCodePoint(text, [&](char32_t c, bool) { found = found || IsControl(c); });
  return found;
}

// Valid UTF-8 without control characters.
bool PlainText(std::string_view text) {
  return utf8::IsValid(text) && !HasControl(text);
}

bool PrintableASCII(std::string_view text) {
  for (char c : text) {
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

}  // namespace

bool ValidID(std::string_view id) {
  static const RE2 pattern("draft-[0-9a-f-]{36}");
  return RE2::FullMatch(re2::StringPiece(id.data(), id.size()), pattern) &&
         ValidUUID(id.substr(kDraftPrefix.size()));
}

bool ValidMessageID(std::string_view text) {
  // Checked as bytes first: no character above U+007E means no byte above 0x7E.
  if (text.size() > kMaxMessageID) return false;
  for (char c : text) {
    if (static_cast<unsigned char>(c) > 0x7E) return false;
  }
  static const RE2 pattern(R"(<[^<>\s\x00-\x1f\x7f]{1,250}@[^<>\s\x00-\x1f\x7f]{1,250}>)");
  return RE2::FullMatch(re2::StringPiece(text.data(), text.size()), pattern);
}

Result<std::vector<Mailbox>> Addresses(const AddressParser& parser, std::string_view text) {
  if (utf8::Trim(text).empty()) return std::vector<Mailbox>{};
  if (text.size() > kMaxAddressText || HasControl(text)) return kOutgoingInvalid;
  auto list = parser.ParseAddressList(text);
  if (!list || list->size() > kMaxAddresses) return kOutgoingInvalid;
  for (const Mailbox& mailbox : *list) {
    if (mailbox.Address.size() > kMaxAddressBytes || !PrintableASCII(mailbox.Address) ||
        mailbox.Address.find('@') == std::string::npos ||
        utf8::CountCodePoints(mailbox.Name) > kMaxDisplayName) {
      return kOutgoingInvalid;
    }
  }
  return std::move(*list);
}

Error Validate(const AddressParser& parser, bool sending, const Draft& draft) {
  if (draft.AttachmentIDs && draft.AttachmentIDs->size() > kMaxAttachments) {
    return kOutgoingInvalid;
  }
  if (!ValidID(draft.ID) || !ValidUUID(draft.AccountID)) return kOutgoingInvalid;
  if (draft.Revision < 0 || draft.Revision > kMaxRevision || draft.ReplyID.size() > kMaxReplyID) {
    return kOutgoingInvalid;
  }
  for (std::string_view field : {draft.To, draft.CC, draft.BCC}) {
    if (field.size() > kMaxAddressText || !PlainText(field)) return kOutgoingInvalid;
  }
  if (!PlainText(draft.Subject) || !PlainText(draft.ReplyID) ||
      utf8::CountCodePoints(draft.Subject) > kMaxSubject) {
    return kOutgoingInvalid;
  }
  // Line breaks and tabs belong in a body; only NUL is refused there.
  if (!utf8::IsValid(draft.Body) || utf8::CountCodePoints(draft.Body) > kMaxBody ||
      draft.Body.find('\0') != std::string::npos) {
    return kOutgoingInvalid;
  }
  if (!sending) return {};
  if (utf8::Trim(draft.Subject).empty() || utf8::Trim(draft.Body).empty()) {
    return kOutgoingInvalid;
  }
  auto to = Addresses(parser, draft.To);
  auto cc = Addresses(parser, draft.CC);
  auto bcc = Addresses(parser, draft.BCC);
  if (!to || !cc || !bcc || to->empty()) return kOutgoingInvalid;
  if (to->size() + cc->size() + bcc->size() > kMaxAddresses) return kOutgoingInvalid;
  return {};
}

}  // namespace quorvel::outgoing
