// Received messages turned into mail records: the content fields of a Message
// (parseMIME), a whole Message for mail without an IMAP envelope
// (ParseRawMessage), the attachment files of a message (ParseRawFiles) and the
// inline-image check. Pure functions, bounded at every read; a refused message
// gives MESSAGE_INVALID or MESSAGE_TOO_LARGE and no partial content.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "modules/attachments/records.h"
#include "modules/mail/records.h"

namespace quorvel::mime {

inline constexpr std::size_t kMaxRawMessage = 8388608;        // 8 MiB
inline constexpr std::size_t kMaxPlainText = 262144;          // 256 KiB with separators
inline constexpr std::size_t kMaxHTML = 1048576;              // 1 MiB with separators
inline constexpr std::size_t kMaxInlineImageBytes = 6291456;  // all Content-ID images
inline constexpr std::size_t kMaxAttachmentPart = 8388608;    // one display-line part
inline constexpr std::size_t kMaxContentIDBytes = 254;
inline constexpr std::uint64_t kMaxImagePixels = 24000000;
inline constexpr std::size_t kMaxSubject = 500;
inline constexpr std::size_t kMaxSenderName = 100;
inline constexpr std::size_t kMaxSenderAddress = 254;
inline constexpr std::size_t kMaxAttachmentName = 200;
inline constexpr std::size_t kMaxMediaType = 80;
inline constexpr std::size_t kMaxRawPreview = 180;

inline constexpr char kNoTextBody[] = "（此邮件没有可显示的纯文本正文）";
inline constexpr char kNoSubject[] = "（无主题）";

struct ParsedContent {
  std::vector<std::string> Body;  // exactly one element
  std::string HTMLBody;
  std::vector<mail::InlineImage> InlineImages;
  std::vector<mail::Attachment> Attachments;
};

Result<ParsedContent> parseMIME(std::string_view raw);

// A received message from its full source: the content of parseMIME plus
// subject, sender, date, recipients and reply headers, on the received-message
// template (colour "sage", unread, inbox, content version 1). The identifiers
// and folder are the caller's.
Result<mail::Message> ParseRawMessage(std::string_view raw);

// The listed files of a message with their bytes, numbered "part-N" by leaf
// position; ATTACHMENT_TOO_LARGE for a file over 20 MiB.
Result<std::vector<attachments::Content>> ParseRawFiles(std::string_view raw);

struct InlineImageResult {
  std::string CID;
  std::string DataURL;
  bool accepted = false;
};

// Accepts a PNG, JPEG, GIF or WebP (judged by its bytes, not its label) of at
// most 24,000,000 pixels whose Content-ID has 1 to 254 bytes.
InlineImageResult inlineImage(std::string_view contentID, std::string_view bytes);

}  // namespace quorvel::mime
