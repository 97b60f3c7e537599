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

// RFC 5322 section 3.2.3 atext; with `utf8`, also the bytes of non-ASCII
// characters, which RFC 6532 allows in display names.
bool IsAtext(unsigned char c, bool utf8) {
  if (c >= 0x80) return utf8;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

bool IsDotAtom(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  if (text.find("..") != std::string_view::npos) return false;
  for (char c : text) {
    if (c != '.' && !IsAtext(static_cast<unsigned char>(c), false)) return false;
  }
  return true;
}

// Atoms separated by single spaces read back as the same phrase unquoted.
bool IsPlainPhrase(std::string_view text) {
  if (text.empty() || text.front() == ' ' || text.back() == ' ') return false;
  if (text.find("  ") != std::string_view::npos) return false;
  for (char c : text) {
    if (c != ' ' && !IsAtext(static_cast<unsigned char>(c), true)) return false;
  }
  return true;
}

// RFC 5322 section 3.2.4 quoted-string.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// A parsed address written back as list text: the decoded display name (so
// the user reads names, not encoded words) and the address, quoted where its
// local part is not a dot-atom.
std::string FormatMailbox(const Mailbox& mailbox) {
  std::string address = mailbox.Address;
  std::size_t at = address.rfind('@');
  if (at != std::string::npos && !IsDotAtom(std::string_view(address).substr(0, at))) {
    address = Quoted(std::string_view(address).substr(0, at)) + address.substr(at);
  }
  if (mailbox.Name.empty()) return address;
  std::string name = IsPlainPhrase(mailbox.Name) ? mailbox.Name : Quoted(mailbox.Name);
  return name + " <" + address + ">";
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

std::string AddressText(const std::vector<Mailbox>& list) {
  std::string text;
  for (const Mailbox& mailbox : list) {
    if (!text.empty()) text += ", ";
    text += FormatMailbox(mailbox);
  }
  return text;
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
