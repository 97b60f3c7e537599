/*
 * Translates the account records to and from JSON. Writer and reader of a type use the same keys,
 * so text from EncodeCustomConfig can be read by DecodeCustomConfig; a key changed on one side
 * must be changed on the other, and stored text must be considered too. Passwords take a separate
 * path through EncodeCustomPasswords.
 */
#include "modules/accounts/json.h"

#include "core/crypto.h"
#include "core/json_detail.h"

namespace quorvel::accounts {
namespace {

// A configuration is a few hundred bytes; anything far larger is not ours.
constexpr std::size_t kMaxCustomConfig = 65536;

}  // namespace

json::ObjectWriter ToJSON(const ServerEndpoint& value) {
  json::ObjectWriter w;
  w.Field("host", value.Host)
      .Field("port", value.Port)
      .Field("security", value.Security)
      .Field("username", value.Username);
  return w;
}

json::ObjectWriter ToJSON(const CustomConfig& value) {
  json::ObjectWriter w;
  w.Field("serviceName", value.ServiceName)
      .Field("protocol", value.Protocol)
      .Field("incoming", value.Incoming)
      .Field("outgoing", value.Outgoing);
  return w;
}

void ReadJSON(json::ObjectReader& r, ServerEndpoint& out) {
  r.Get("host", out.Host)
      .Get("port", out.Port)
      .Get("security", out.Security)
      .Get("username", out.Username);
}

void ReadJSON(json::ObjectReader& r, CustomConfig& out) {
  r.Get("serviceName", out.ServiceName)
      .Get("protocol", out.Protocol)
      .Get("incoming", out.Incoming)
      .Get("outgoing", out.Outgoing);
}

void ReadJSON(json::ObjectReader& r, ConnectRequest& out) {
  r.Get("operationId", out.OperationID)
      .Get("provider", out.Provider)
      .Get("email", out.Email)
      .Get("name", out.Name)
      .Get("secret", out.Secret)
      .Get("smtpSecret", out.SMTPSecret)
      .Get("custom", out.Custom);
}

std::string EncodeCustomConfig(const CustomConfig& config) {
  return json::Encode(config);
}

Error DecodeCustomConfig(std::string_view text, CustomConfig& out) {
  // Cleared first, so that a caller's earlier values cannot survive in fields the text does not
  // set.
  out = {};
  return json::Decode(text, kMaxCustomConfig, out);
}

std::string EncodeCustomPasswords(std::string_view incoming, std::string_view outgoing) {
  // Built on the parsed form so that its copies of the passwords can be wiped.
  json::Ordered pair = json::Ordered::object();
  pair["Incoming"] = json::StringValue(incoming);
  pair["Outgoing"] = json::StringValue(outgoing);
  std::string text = json::Dump(pair);
  // The wipe has to follow the dump, which reads these strings, and precede the end of the
  // function, which frees them. The returned text still contains both passwords, so clearing it is
  // left to the caller.
  Wipe(pair["Incoming"].get_ref<std::string&>());
  Wipe(pair["Outgoing"].get_ref<std::string&>());
  return text;
}

}  // namespace quorvel::accounts
