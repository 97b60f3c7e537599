// JSON forms of the mail records: exact keys in declared order, the
// omit-when-empty members, null for absent lists. Decoding is lenient (unknown
// keys ignored, missing or null members stay zero) but a member of the wrong
// type fails with an error naming it; nothing here throws.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "modules/mail/records.h"

namespace quorvel::mail {

using Json = nlohmann::ordered_json;

// Found by nlohmann's ADL, so `Json j = page;` and lists of records work.
void to_json(Json& j, const MessageKey& value);
void to_json(Json& j, const Account& value);
void to_json(Json& j, const Attachment& value);
void to_json(Json& j, const InlineImage& value);
void to_json(Json& j, const ReplyHeaders& value);
void to_json(Json& j, const Message& value);
void to_json(Json& j, const ListRequest& value);
void to_json(Json& j, const Page& value);
void to_json(Json& j, const Counts& value);
void to_json(Json& j, const UpdateRequest& value);
void to_json(Json& j, const ImageRequest& value);

// Decoders from a parsed value: empty on success. JSON null decodes as the
// zero record.
Error FromJSON(const Json& j, MessageKey& out);
Error FromJSON(const Json& j, Account& out);
Error FromJSON(const Json& j, Attachment& out);
Error FromJSON(const Json& j, InlineImage& out);
Error FromJSON(const Json& j, ReplyHeaders& out);
Error FromJSON(const Json& j, Message& out);
Error FromJSON(const Json& j, ListRequest& out);
Error FromJSON(const Json& j, UpdateRequest& out);
Error FromJSON(const Json& j, ImageRequest& out);
// A JSON list of strings / of inline images (stored body and image columns).
Error FromJSON(const Json& j, std::vector<std::string>& out);
Error FromJSON(const Json& j, std::vector<InlineImage>& out);

// Compact text; invalid UTF-8 inside strings is written as U+FFFD.
std::string Dump(const Json& j);

// The compact JSON text of a record or a list of records.
template <class T>
std::string Encode(const T& value) {
  return Dump(Json(value));
}

// Parses `text` and decodes it; a syntax error is reported, never thrown.
template <class T>
Error Decode(std::string_view text, T& out);

extern template Error Decode(std::string_view, Message&);
extern template Error Decode(std::string_view, Account&);
extern template Error Decode(std::string_view, ListRequest&);
extern template Error Decode(std::string_view, UpdateRequest&);
extern template Error Decode(std::string_view, ImageRequest&);
extern template Error Decode(std::string_view, MessageKey&);
extern template Error Decode(std::string_view, std::vector<std::string>&);
extern template Error Decode(std::string_view, std::vector<InlineImage>&);

// Parses text into a JSON value; a syntax error comes back as an Error.
Error Parse(std::string_view text, Json& out);

}  // namespace quorvel::mail
