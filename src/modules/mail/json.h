// JSON forms of the mail records on the core JSON layer: exact keys in declared
// order, the omit-when-empty members, null for absent lists. Decoding follows
// the records' rules (json::Decode): unknown keys ignored, missing or null
// members zero, a member of the wrong type an error naming it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "modules/mail/records.h"

namespace quorvel::mail {

// Found by the writers and the reader through ADL, so records nest and lists
// of records work.
json::ObjectWriter ToJSON(const MessageKey& value);
json::ObjectWriter ToJSON(const Account& value);
json::ObjectWriter ToJSON(const Attachment& value);
json::ObjectWriter ToJSON(const InlineImage& value);
json::ObjectWriter ToJSON(const ReplyHeaders& value);
json::ObjectWriter ToJSON(const Message& value);
json::ObjectWriter ToJSON(const ListRequest& value);
json::ObjectWriter ToJSON(const Page& value);
json::ObjectWriter ToJSON(const Counts& value);
json::ObjectWriter ToJSON(const UpdateRequest& value);
json::ObjectWriter ToJSON(const ImageRequest& value);

void ReadJSON(json::ObjectReader& r, MessageKey& out);
void ReadJSON(json::ObjectReader& r, Account& out);
void ReadJSON(json::ObjectReader& r, Attachment& out);
void ReadJSON(json::ObjectReader& r, InlineImage& out);
void ReadJSON(json::ObjectReader& r, ReplyHeaders& out);
void ReadJSON(json::ObjectReader& r, Message& out);
void ReadJSON(json::ObjectReader& r, ListRequest& out);
void ReadJSON(json::ObjectReader& r, UpdateRequest& out);
void ReadJSON(json::ObjectReader& r, ImageRequest& out);

// Stored rows are our own writers' output, bounded when the message was
// received; the largest, the inline images of an 8 MB message as data URLs,
// stays far below this.
inline constexpr std::size_t kMaxRecordText = 64 << 20;

// The compact JSON text of a record or a list of records; invalid UTF-8 inside
// strings is written as U+FFFD.
template <class T>
std::string Encode(const T& value) {
  return json::Encode(value);
}

// Decodes a record, or a list of them (the stored body and image columns),
// into `out` reset to its zero value first.
template <class T>
Error Decode(std::string_view text, T& out) {
  out = T{};
  return json::Decode(text, kMaxRecordText, out);
}

}  // namespace quorvel::mail
