#include "modules/accounts/json.h"

#include <cmath>
#include <limits>

#include "core/crypto.h"

namespace quorvel::accounts {
namespace {

// Reads the members of one object; the first problem is kept and later reads
// do nothing. JSON null reads as the zero record.
class Members {
 public:
  Members(const mail::Json& j, std::string_view record) : record_(record) {
    if (j.is_null()) return;
    if (!j.is_object()) {
      err = Error::Message(std::string(record_) + ": expected an object");
      return;
    }
    object_ = &j;
  }

  const mail::Json* Find(const char* key) {
    if (err || object_ == nullptr) return nullptr;
    auto it = object_->find(key);
    if (it == object_->end() || it->is_null()) return nullptr;
    return &*it;
  }

  void String(const char* key, std::string& out) {
    if (const mail::Json* v = Find(key)) {
      if (!v->is_string()) return Fail(key, "a string");
      out = v->get_ref<const std::string&>();
    }
  }

  void Int(const char* key, int& out) {
    if (const mail::Json* v = Find(key)) {
      if (v->is_number_unsigned() || v->is_number_integer()) {
        auto value = v->get<std::int64_t>();
        if (v->is_number_unsigned() && v->get<std::uint64_t>() > std::numeric_limits<int>::max()) {
          return Fail(key, "an integer in range");
        }
        if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
          return Fail(key, "an integer in range");
        }
        out = static_cast<int>(value);
        return;
      }
      return Fail(key, "an integer");
    }
  }

  void Fail(const char* key, const char* expected) {
    err = Error::Message(std::string(record_) + "." + key + ": expected " + expected);
  }

  Error err;

 private:
  std::string_view record_;
  const mail::Json* object_ = nullptr;
};

}  // namespace

void to_json(mail::Json& j, const ServerEndpoint& value) {
  j = mail::Json::object();
  j["host"] = value.Host;
  j["port"] = value.Port;
  j["security"] = value.Security;
  j["username"] = value.Username;
}

void to_json(mail::Json& j, const CustomConfig& value) {
  j = mail::Json::object();
  j["serviceName"] = value.ServiceName;
  j["protocol"] = value.Protocol;
  j["incoming"] = value.Incoming;
  j["outgoing"] = value.Outgoing;
}

Error FromJSON(const mail::Json& j, ServerEndpoint& out) {
  out = {};
  Members m(j, "ServerEndpoint");
  m.String("host", out.Host);
  m.Int("port", out.Port);
  m.String("security", out.Security);
  m.String("username", out.Username);
  return m.err;
}

Error FromJSON(const mail::Json& j, CustomConfig& out) {
  out = {};
  Members m(j, "CustomConfig");
  m.String("serviceName", out.ServiceName);
  m.String("protocol", out.Protocol);
  if (m.err) return m.err;
  if (const mail::Json* v = m.Find("incoming")) {
    if (Error err = FromJSON(*v, out.Incoming)) return err;
  }
  if (const mail::Json* v = m.Find("outgoing")) {
    if (Error err = FromJSON(*v, out.Outgoing)) return err;
  }
  return {};
}

Error FromJSON(const mail::Json& j, ConnectRequest& out) {
  out = {};
  Members m(j, "ConnectRequest");
  m.String("operationId", out.OperationID);
  m.String("provider", out.Provider);
  m.String("email", out.Email);
  m.String("name", out.Name);
  m.String("secret", out.Secret);
  m.String("smtpSecret", out.SMTPSecret);
  if (m.err) return m.err;
  if (const mail::Json* v = m.Find("custom")) {
    CustomConfig config;
    if (Error err = FromJSON(*v, config)) return err;
    out.Custom = std::move(config);
  }
  return {};
}

std::string EncodeCustomConfig(const CustomConfig& config) {
  mail::Json j = config;
  return mail::Dump(j);
}

Error DecodeCustomConfig(std::string_view text, CustomConfig& out) {
  mail::Json j;
  if (Error err = mail::Parse(text, j)) return err;
  return FromJSON(j, out);
}

std::string EncodeCustomPasswords(std::string_view incoming, std::string_view outgoing) {
  mail::Json j = mail::Json::object();
  j["Incoming"] = std::string(incoming);
  j["Outgoing"] = std::string(outgoing);
  std::string text = mail::Dump(j);
  Wipe(j["Incoming"].get_ref<std::string&>());
  Wipe(j["Outgoing"].get_ref<std::string&>());
  return text;
}

}  // namespace quorvel::accounts
