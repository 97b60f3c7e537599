// The token requests of Microsoft sign-in: the authorization-code exchange,
// the refresh of a stored token set and the import of a refresh token, all
// through one request step on an HTTP client of their own (20 s, redirects
// never followed, bodies bounded at 128 KiB and wiped after use).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "adapters/http/client.h"
#include "adapters/providers/microsoft/config.h"
#include "adapters/providers/microsoft/token.h"
#include "core/context.h"
#include "core/time.h"

namespace quorvel::microsoft {

using Form = std::vector<std::pair<std::string, std::string>>;

// What ImportToken gives: the access token and the token set's JSON.
struct Imported {
  std::string Access;
  std::string TokenSet;
};

class TokenClient {
 public:
  using Clock = std::function<SystemTime()>;

  explicit TokenClient(Config config, Clock clock = Now);

  const Config& config() const { return config_; }

  // The browser's code for a token set of the built-in application under
  // "common"; an answer without a refresh token is
  // MICROSOFT_REFRESH_TOKEN_MISSING.
  Result<Token> exchange(const Context& ctx, const std::string& code, const std::string& redirect,
                         const std::string& verifier) const;
  // A new token set for `stored`, asking for the send scope only when it has
  // it; an answer without a refresh token or scope keeps the stored ones.
  Result<Token> refresh(const Context& ctx, const Token& stored) const;
  // An imported refresh token of another application and tenant.
  Result<Imported> ImportToken(const Context& ctx, const std::string& application,
                               const std::string& tenant, const std::string& refreshToken) const;

  // The common step: the form (the application added) posted to the tenant's
  // token endpoint, its answer checked and decoded.
  Result<Token> requestTokenFor(const Context& ctx, const std::string& application,
                                const std::string& tenant, Form form) const;

 private:
  Config config_;
  Clock clock_;
  std::shared_ptr<const http::Client> http_;
};

}  // namespace quorvel::microsoft
