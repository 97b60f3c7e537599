/*
 * Produces the client's side of three SASL exchanges. Start checks TLS and the host before any
 * credential is put into a response, and Next answers what the server sends afterwards. PLAIN and
 * XOAUTH2 send everything with Start, so a further challenge is refused; LOGIN sends nothing then
 * and hands out its two values in Next.
 */
#include "adapters/providers/smtp/mechanisms.h"

#include "adapters/providers/smtp/sender.h"
#include "core/utf8.h"

namespace quorvel::smtp {

Result<Mechanism::Opening> PlainAuth::Start(std::string_view serverName, bool tls,
                                            const std::vector<std::string>&) {
  if (!tls || serverName != host_) return kMechanismRefused;
  std::string response;
  // The two NUL bytes delimit the fields; the empty one before the first is the authorization
  // identity.
  response += '\0';
  response += username_;
  response += '\0';
  response += secret_;
  return Opening{"PLAIN", std::move(response)};
}

Result<std::string> PlainAuth::Next(std::string_view, bool more) {
  if (!more) return std::string();
  return kMechanismRefused;
}

Result<Mechanism::Opening> LoginAuth::Start(std::string_view serverName, bool tls,
                                            const std::vector<std::string>&) {
  if (!tls || serverName != host_) return kMechanismRefused;
  return Opening{"LOGIN", std::nullopt};
}

Result<std::string> LoginAuth::Next(std::string_view challenge, bool more) {
  if (!more) return std::string();
  const std::string prompt = utf8::AsciiLower(utf8::Trim(challenge));
  // Each prompt is answered once and in this order, so a repeated user name prompt is refused.
  // Start does not reset the step: one object serves one exchange.
  if (step_ == 0 && (prompt == "username:" || prompt == "user name:")) {
    step_ = 1;
    return std::string(username_);
  }
  if (step_ == 1 && prompt == "password:") {
    step_ = 2;
    return std::string(secret_);
  }
  return kMechanismRefused;
}

Result<Mechanism::Opening> OAuthAuth::Start(std::string_view serverName, bool tls,
                                            const std::vector<std::string>&) {
  if (!tls || serverName != host_) return kMechanismRefused;
  if (token_.empty() || token_.size() > kMaxOAuthToken) return kMechanismRefused;
  // Control bytes are refused because 0x01 separates the fields of the response.
  for (char c : token_) {
    if (c < 0x21 || c > 0x7e) return kMechanismRefused;
  }
  std::string response = "user=";
  response += username_;
  // The literal is split because "\x01" directly followed by "a" would be read as one longer hex
  // escape.
  response +=
      "\x01"
      "auth=Bearer ";
  response += token_;
  response += "\x01\x01";
  return Opening{"XOAUTH2", std::move(response)};
}

Result<std::string> OAuthAuth::Next(std::string_view, bool more) {
  if (!more) return std::string();
  // A challenge after XOAUTH2's response is the server's error report.
  return kMechanismRefused;
}

}  // namespace quorvel::smtp
