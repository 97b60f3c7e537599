// The SASL mechanisms the sender uses: PLAIN (RFC 4616), LOGIN (the
// "username:"/"password:" prompts of draft-murchison-sasl-login) and XOAUTH2.
// Each refuses to start unless the connection is TLS to the expected host.
#pragma once

#include <string>
#include <string_view>

#include "adapters/providers/smtp/client.h"

namespace quorvel::smtp {

// Refused by a mechanism (no TLS, another host, a prompt it does not know,
// an unusable token): the caller reports it as its authentication failure.
inline constexpr Code kMechanismRefused{"SMTP_MECHANISM_REFUSED"};

// The views must outlive the mechanism; nothing of the secret is copied
// except into responses, which the client wipes.
class PlainAuth final : public Mechanism {
 public:
  PlainAuth(std::string_view host, std::string_view username, std::string_view secret)
      : host_(host), username_(username), secret_(secret) {}
  Result<Opening> Start(std::string_view serverName, bool tls,
                        const std::vector<std::string>& advertised) override;
  Result<std::string> Next(std::string_view challenge, bool more) override;

 private:
  std::string_view host_, username_, secret_;
};

class LoginAuth final : public Mechanism {
 public:
  LoginAuth(std::string_view host, std::string_view username, std::string_view secret)
      : host_(host), username_(username), secret_(secret) {}
  Result<Opening> Start(std::string_view serverName, bool tls,
                        const std::vector<std::string>& advertised) override;
  Result<std::string> Next(std::string_view challenge, bool more) override;

 private:
  std::string_view host_, username_, secret_;
  // 0 before the user name, 1 after it, 2 after the password.
  int step_ = 0;
};

class OAuthAuth final : public Mechanism {
 public:
  OAuthAuth(std::string_view host, std::string_view username, std::string_view token)
      : host_(host), username_(username), token_(token) {}
  Result<Opening> Start(std::string_view serverName, bool tls,
                        const std::vector<std::string>& advertised) override;
  Result<std::string> Next(std::string_view challenge, bool more) override;

 private:
  std::string_view host_, username_, token_;
};

}  // namespace quorvel::smtp
