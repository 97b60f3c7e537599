#include "modules/mail/json.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

namespace quorvel::mail {

// Element decoders of lists, beside the public overloads so that one lookup
// finds them all.
static Error FromJSON(const Json& j, std::string& out);
static Error FromJSON(const Json& j, std::vector<Attachment>& out);

namespace {

// nlohmann's parser recurses once per nesting level; a hostile or corrupt text
// of deeply nested brackets must fail cleanly instead of exhausting the stack.
constexpr int kMaxDepth = 256;

bool TooDeep(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// Reads the members of one JSON object; the first problem is kept in `err`
// and later reads do nothing.
class Reader {
 public:
  Reader(const Json& j, std::string_view record) : record_(record) {
    if (j.is_null()) return;
    if (!j.is_object()) {
      err = Error::Message(std::string(record_) + ": expected an object");
      return;
    }
    object_ = &j;
  }

  void String(const char* key, std::string& out) {
    if (const Json* v = Member(key)) {
      if (!v->is_string()) return Fail(key, "a string");
      out = v->get_ref<const std::string&>();
    }
  }

  void OptionalString(const char* key, std::optional<std::string>& out) {
    if (const Json* v = Member(key)) {
      if (!v->is_string()) return Fail(key, "a string");
      out = v->get_ref<const std::string&>();
    }
  }

  void Bool(const char* key, bool& out) {
    if (const Json* v = Member(key)) {
      if (!v->is_boolean()) return Fail(key, "a boolean");
      out = v->get<bool>();
    }
  }

  void OptionalBool(const char* key, std::optional<bool>& out) {
    if (const Json* v = Member(key)) {
      if (!v->is_boolean()) return Fail(key, "a boolean");
      out = v->get<bool>();
    }
  }

  // Integers only: a fraction or a number beyond 64 bits is the wrong type.
  void Int(const char* key, std::int64_t& out) {
    if (const Json* v = Member(key)) {
      if (v->is_number_integer() && !v->is_number_unsigned()) {
        out = v->get<std::int64_t>();
      } else if (v->is_number_unsigned() &&
                 v->get<std::uint64_t>() <=
                     static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        out = static_cast<std::int64_t>(v->get<std::uint64_t>());
      } else {
        Fail(key, "an integer");
      }
    }
  }

  template <class T>
  void Record(const char* key, T& out) {
    if (const Json* v = Member(key)) Nested(key, FromJSON(*v, out));
  }

  template <class T>
  void OptionalRecord(const char* key, std::optional<T>& out) {
    if (const Json* v = Member(key)) {
      T value;
      if (Nested(key, FromJSON(*v, value))) out = std::move(value);
    }
  }

  template <class T>
  void List(const char* key, std::vector<T>& out) {
    if (const Json* v = Member(key)) Nested(key, FromJSON(*v, out));
  }

  template <class T>
  void OptionalList(const char* key, std::optional<std::vector<T>>& out) {
    if (const Json* v = Member(key)) {
      std::vector<T> value;
      if (Nested(key, FromJSON(*v, value))) out = std::move(value);
    }
  }

  Error err;

 private:
  // The member, or null when it is missing, null, or an earlier read failed.
  const Json* Member(const char* key) {
    if (err || object_ == nullptr) return nullptr;
    auto it = object_->find(key);
    if (it == object_->end() || it->is_null()) return nullptr;
    return &*it;
  }

  void Fail(const char* key, const char* expected) {
    err = Error::Message(std::string(record_) + "." + key + ": expected " + expected);
  }

  bool Nested(const char* key, Error cause) {
    if (!cause) return true;
    err = Wrap(std::string(record_) + "." + key, std::move(cause));
    return false;
  }

  std::string_view record_;
  const Json* object_ = nullptr;
};

template <class T>
Error ListFromJSON(const Json& j, std::vector<T>& out, std::string_view what) {
  out.clear();
  if (j.is_null()) return {};
  if (!j.is_array()) return Error::Message(std::string(what) + ": expected a list");
  out.reserve(j.size());
  for (const auto& element : j) {
    T value;
    if (auto err = FromJSON(element, value)) return err;
    out.push_back(std::move(value));
  }
  return {};
}

template <class T>
Json Nullable(const std::optional<T>& value) {
  if (!value) return nullptr;
  return Json(*value);
}

}  // namespace

static Error FromJSON(const Json& j, std::string& out) {
  if (!j.is_string()) return Error::Message("expected a string");
  out = j.get_ref<const std::string&>();
  return {};
}

static Error FromJSON(const Json& j, std::vector<Attachment>& out) {
  return ListFromJSON(j, out, "attachments");
}

void to_json(Json& j, const MessageKey& value) {
  j = Json{{"accountId", value.AccountID}, {"id", value.ID}};
}

void to_json(Json& j, const Account& value) {
  j = Json{{"id", value.ID},
           {"provider", value.Provider},
           {"name", value.Name},
           {"email", value.Email},
           {"subtitle", value.Subtitle},
           {"status", value.Status},
           {"lastSyncedAt", value.LastSyncedAt}};
  if (!value.SourceID.empty()) j["sourceId"] = value.SourceID;
  if (!value.SourceOrigin.empty()) j["sourceOrigin"] = value.SourceOrigin;
  if (!value.ServiceName.empty()) j["serviceName"] = value.ServiceName;
  if (!value.ReceiveProtocol.empty()) j["receiveProtocol"] = value.ReceiveProtocol;
}

void to_json(Json& j, const Attachment& value) {
  j = Json{{"name", value.Name}, {"size", value.Size}, {"type", value.Type}};
}

void to_json(Json& j, const InlineImage& value) {
  j = Json{{"cid", value.CID}, {"dataUrl", value.DataURL}};
}

void to_json(Json& j, const ReplyHeaders& value) {
  j = Json{{"messageId", value.MessageID},
           {"replyTo", value.ReplyTo},
           {"references", Nullable(value.References)}};
}

void to_json(Json& j, const Message& value) {
  j = Json::object();
  if (!value.Recipients.empty()) j["recipients"] = value.Recipients;
  if (value.ReplyHeaders) j["replyHeaders"] = *value.ReplyHeaders;
  if (!value.DeliveryState.empty()) j["deliveryState"] = value.DeliveryState;
  j["id"] = value.ID;
  j["accountId"] = value.AccountID;
  j["sender"] = value.Sender;
  j["address"] = value.Address;
  j["initials"] = value.Initials;
  j["color"] = value.Color;
  j["subject"] = value.Subject;
  j["preview"] = value.Preview;
  j["receivedAt"] = value.ReceivedAt;
  j["unread"] = value.Unread;
  j["starred"] = value.Starred;
  j["folder"] = value.Folder;
  j["category"] = value.Category;
  j["body"] = Nullable(value.Body);
  j["htmlBody"] = value.HTMLBody;
  j["inlineImages"] = Nullable(value.InlineImages);
  j["contentVersion"] = value.ContentVersion;
  j["attachments"] = Nullable(value.Attachments);
}

void to_json(Json& j, const ListRequest& value) {
  j = Json{{"folder", value.Folder}, {"category", value.Category},
           {"filter", value.Filter}, {"ascending", value.Ascending},
           {"query", value.Query},   {"accountId", value.AccountID},
           {"offset", value.Offset}, {"limit", value.Limit}};
}

void to_json(Json& j, const Page& value) {
  j = Json{{"items", Json::array()}, {"hasMore", value.HasMore}, {"total", value.Total}};
  for (const auto& item : value.Items) j["items"].push_back(item);
}

void to_json(Json& j, const Counts& value) {
  auto map = [](const std::map<std::string, std::int64_t>& entries) {
    Json object = Json::object();
    for (const auto& [key, count] : entries) object[key] = count;
    return object;
  };
  j = Json{{"inboxUnread", value.InboxUnread},          {"scopedUnread", value.ScopedUnread},
           {"scopedTotal", value.ScopedTotal},          {"folders", map(value.Folders)},
           {"accountUnread", map(value.AccountUnread)}, {"categories", map(value.Categories)}};
}

void to_json(Json& j, const UpdateRequest& value) {
  j = Json{{"key", value.Key},
           {"unread", Nullable(value.Unread)},
           {"starred", Nullable(value.Starred)},
           {"folder", Nullable(value.Folder)}};
}

void to_json(Json& j, const ImageRequest& value) {
  j = Json{{"key", value.Key}, {"source", value.Source}};
}

Error FromJSON(const Json& j, MessageKey& out) {
  out = {};
  Reader r(j, "key");
  r.String("accountId", out.AccountID);
  r.String("id", out.ID);
  return r.err;
}

Error FromJSON(const Json& j, Account& out) {
  out = {};
  Reader r(j, "account");
  r.String("id", out.ID);
  r.String("provider", out.Provider);
  r.String("name", out.Name);
  r.String("email", out.Email);
  r.String("subtitle", out.Subtitle);
  r.String("status", out.Status);
  r.String("lastSyncedAt", out.LastSyncedAt);
  r.String("sourceId", out.SourceID);
  r.String("sourceOrigin", out.SourceOrigin);
  r.String("serviceName", out.ServiceName);
  r.String("receiveProtocol", out.ReceiveProtocol);
  return r.err;
}

Error FromJSON(const Json& j, Attachment& out) {
  out = {};
  Reader r(j, "attachment");
  r.String("name", out.Name);
  r.String("size", out.Size);
  r.String("type", out.Type);
  return r.err;
}

Error FromJSON(const Json& j, InlineImage& out) {
  out = {};
  Reader r(j, "inlineImage");
  r.String("cid", out.CID);
  r.String("dataUrl", out.DataURL);
  return r.err;
}

Error FromJSON(const Json& j, ReplyHeaders& out) {
  out = {};
  Reader r(j, "replyHeaders");
  r.String("messageId", out.MessageID);
  r.String("replyTo", out.ReplyTo);
  r.OptionalList("references", out.References);
  return r.err;
}

Error FromJSON(const Json& j, Message& out) {
  out = {};
  Reader r(j, "message");
  r.List("recipients", out.Recipients);
  r.OptionalRecord("replyHeaders", out.ReplyHeaders);
  r.String("deliveryState", out.DeliveryState);
  r.String("id", out.ID);
  r.String("accountId", out.AccountID);
  r.String("sender", out.Sender);
  r.String("address", out.Address);
  r.String("initials", out.Initials);
  r.String("color", out.Color);
  r.String("subject", out.Subject);
  r.String("preview", out.Preview);
  r.String("receivedAt", out.ReceivedAt);
  r.Bool("unread", out.Unread);
  r.Bool("starred", out.Starred);
  r.String("folder", out.Folder);
  r.String("category", out.Category);
  r.OptionalList("body", out.Body);
  r.String("htmlBody", out.HTMLBody);
  r.OptionalList("inlineImages", out.InlineImages);
  r.Int("contentVersion", out.ContentVersion);
  r.OptionalList("attachments", out.Attachments);
  return r.err;
}

Error FromJSON(const Json& j, ListRequest& out) {
  out = {};
  Reader r(j, "request");
  r.String("folder", out.Folder);
  r.String("category", out.Category);
  r.String("filter", out.Filter);
  r.Bool("ascending", out.Ascending);
  r.String("query", out.Query);
  r.String("accountId", out.AccountID);
  r.Int("offset", out.Offset);
  r.Int("limit", out.Limit);
  return r.err;
}

Error FromJSON(const Json& j, UpdateRequest& out) {
  out = {};
  Reader r(j, "request");
  r.Record("key", out.Key);
  r.OptionalBool("unread", out.Unread);
  r.OptionalBool("starred", out.Starred);
  r.OptionalString("folder", out.Folder);
  return r.err;
}

Error FromJSON(const Json& j, ImageRequest& out) {
  out = {};
  Reader r(j, "request");
  r.Record("key", out.Key);
  r.String("source", out.Source);
  return r.err;
}

Error FromJSON(const Json& j, std::vector<std::string>& out) {
  return ListFromJSON(j, out, "list of strings");
}

Error FromJSON(const Json& j, std::vector<InlineImage>& out) {
  return ListFromJSON(j, out, "inlineImages");
}

std::string Dump(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Error Parse(std::string_view text, Json& out) {
  if (TooDeep(text)) return Error::Message("json: nested too deeply");
  out = Json::parse(text, nullptr, false);
  if (out.is_discarded()) {
    // Parse again for the position and reason of the syntax error.
    try {
      out = Json::parse(text);
    } catch (const Json::exception& e) {
      out = nullptr;
      return Error::Message(std::string("json: ") + e.what());
    }
  }
  return {};
}

template <class T>
Error Decode(std::string_view text, T& out) {
  Json j;
  if (auto err = Parse(text, j)) {
    out = {};
    return err;
  }
  return FromJSON(j, out);
}

template Error Decode(std::string_view, Message&);
template Error Decode(std::string_view, Account&);
template Error Decode(std::string_view, ListRequest&);
template Error Decode(std::string_view, UpdateRequest&);
template Error Decode(std::string_view, ImageRequest&);
template Error Decode(std::string_view, MessageKey&);
template Error Decode(std::string_view, std::vector<std::string>&);
template Error Decode(std::string_view, std::vector<InlineImage>&);

}  // namespace quorvel::mail
