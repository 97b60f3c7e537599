// The account vault as the account services see it: secrets by reference, and
// the optional capabilities a vault may offer, asked for at run time with
// dynamic_cast. Secrets are returned as text that the caller wipes after use.
#pragma once

#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "core/result.h"

namespace quorvel::accounts {

class Vault {
 public:
  virtual ~Vault() = default;
  virtual Result<std::string> Get(const Context& ctx, std::string_view ref) = 0;
  virtual Error Put(const Context& ctx, std::string_view ref, std::string_view secret) = 0;
  virtual Error Delete(const Context& ctx, std::string_view ref) = 0;
};

// Stores a custom account's password pair (the customPasswords JSON).
class CustomSecretVault {
 public:
  virtual ~CustomSecretVault() = default;
  virtual Error PutCustom(const Context& ctx, std::string_view ref, std::string_view secret) = 0;
};

// Stores a Microsoft token set after browser sign-in.
class AuthorizedVault {
 public:
  virtual ~AuthorizedVault() = default;
  virtual Error PutAuthorized(const Context& ctx, std::string_view ref,
                              std::string_view tokenSet) = 0;
};

// Gives an access token fit for SMTP submission.
class SendingVault {
 public:
  virtual ~SendingVault() = default;
  virtual Result<std::string> GetForSending(const Context& ctx, std::string_view ref) = 0;
};

}  // namespace quorvel::accounts
