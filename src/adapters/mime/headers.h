// What the header block of a received message gives besides its content:
// reply material (Message-ID, Reply-To, References) and the recipient
// addresses that the "to:" search matches.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "modules/mail/records.h"

namespace quorvel::mime {

inline constexpr std::size_t kMaxMessageIDHeader = 512;
inline constexpr std::size_t kMaxReplyToHeader = 4096;
inline constexpr std::size_t kMaxReferencesHeader = 8192;
inline constexpr std::size_t kKeptReferences = 20;
inline constexpr std::size_t kMaxRecipientHeader = 16384;
inline constexpr std::size_t kMaxRecipientAddress = 254;
inline constexpr std::size_t kMaxRecipients = 100;

// Never fails: headers that do not parse give empty reply headers.
mail::ReplyHeaders replyHeaders(std::string_view raw);

// The list extended with the bare addresses of To, Cc, Delivered-To,
// X-Original-To and X-Envelope-To, in that order.
std::vector<std::string> headerRecipients(std::string_view raw, std::vector<std::string> list);

// Appends the trimmed, lower-cased text when it is one bare address of at most
// 254 bytes not yet in the list, and the list holds fewer than 100.
std::vector<std::string> addRecipient(std::vector<std::string> list, std::string_view text);

}  // namespace quorvel::mime
