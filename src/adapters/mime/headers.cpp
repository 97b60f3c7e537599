/*
 * Reads reply data and recipient addresses from a raw message header. Both readers parse the block
 * themselves and return their starting value when it does not parse. Each header has a size limit,
 * and one beyond it is left out whole, not cut. Recipients found in the headers pass through
 * addRecipient, which alone decides what joins the list.
 */
#include "adapters/mime/headers.h"

#include <algorithm>

#include "adapters/mime/addresses.h"
#include "adapters/mime/header_block.h"
#include "core/utf8.h"

namespace quorvel::mime {
namespace {

bool IsSplitSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

mail::ReplyHeaders replyHeaders(std::string_view raw) {
  mail::ReplyHeaders reply;
  auto fields = ParseHeaderBlock(raw);
  if (!fields) return reply;
  if (auto id = FirstHeader(*fields, "Message-ID")) {
    std::string value = Unfold(*id);
    if (value.size() <= kMaxMessageIDHeader) reply.MessageID = utf8::ReplaceInvalid(value);
  }
  if (auto replyTo = FirstHeader(*fields, "Reply-To")) {
    std::string value = Unfold(*replyTo);
    if (value.size() <= kMaxReplyToHeader) reply.ReplyTo = utf8::ReplaceInvalid(value);
  }
  if (auto references = FirstHeader(*fields, "References")) {
    std::string value = Unfold(*references);
    if (value.size() <= kMaxReferencesHeader) {
      std::vector<std::string> ids;
      std::string_view rest = value;
      while (!rest.empty()) {
        while (!rest.empty() && IsSplitSpace(rest.front())) rest.remove_prefix(1);
        std::size_t n = 0;
        while (n < rest.size() && !IsSplitSpace(rest[n])) ++n;
        if (n > 0) ids.push_back(utf8::ReplaceInvalid(rest.substr(0, n)));
        rest.remove_prefix(n);
      }
      // Keeps the last 20 in their order: of 25 ids the first 5 go.
      if (ids.size() > kKeptReferences) ids.erase(ids.begin(), ids.end() - kKeptReferences);
      reply.References = std::move(ids);
    }
  }
  return reply;
}

std::vector<std::string> headerRecipients(std::string_view raw, std::vector<std::string> list) {
  auto fields = ParseHeaderBlock(raw);
  if (!fields) return list;
  static constexpr std::string_view kNames[] = {"To", "Cc", "Delivered-To", "X-Original-To",
                                                "X-Envelope-To"};
  // Names form the outer loop, so the result follows kNames and not the order in the message; a
  // repeated field is read each time it occurs.
  for (std::string_view name : kNames) {
    for (const HeaderField& field : *fields) {
      if (!utf8::AsciiEqualFold(field.name, name)) continue;
      if (field.value.size() > kMaxRecipientHeader) continue;
      auto mailboxes = ParseAddressList(Unfold(field.value));
      if (!mailboxes) continue;
      for (const Mailbox& m : *mailboxes) list = addRecipient(std::move(list), m.address);
    }
  }
  return list;
}

std::vector<std::string> addRecipient(std::vector<std::string> list, std::string_view text) {
  if (list.size() >= kMaxRecipients) return list;
  std::string s = utf8::Lower(utf8::Trim(text));
  if (s.empty() || s.size() > kMaxRecipientAddress) return list;
  auto parsed = ParseAddressList(s);
  if (!parsed || parsed->size() != 1 || (*parsed)[0].address != s) return list;
  if (std::find(list.begin(), list.end(), s) != list.end()) return list;
  list.push_back(std::move(s));
  return list;
}

}  // namespace quorvel::mime
