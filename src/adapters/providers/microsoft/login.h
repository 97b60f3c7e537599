// One pending browser sign-in (OAuth 2.0 authorization code with PKCE S256,
// RFC 7636, on a loopback redirect, RFC 8252): Begin makes the state and the
// verifier, listens on 127.0.0.1 with a port of the system's choice and
// builds the authorization URL; Wait takes the browser's callback and
// exchanges its code.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "adapters/providers/microsoft/callback.h"
#include "adapters/providers/microsoft/token_client.h"

namespace quorvel::microsoft {

class Login {
 public:
  ~Login();
  Login(const Login&) = delete;
  Login& operator=(const Login&) = delete;

  // The complete authorization URL to open in the browser.
  const std::string& URL() const;
  // "http://localhost:PORT".
  const std::string& redirect() const;
  int port() const;

  // The callback's outcome exchanged for a token set, or the outcome's error,
  // or the context's error when it ends first. The listener is closed on
  // every exit.
  Result<Token> Wait(const Context& ctx);
  // Stops the listener; safe to call at any time, more than once.
  void Close();

  struct Impl;

 private:
  friend Result<std::unique_ptr<Login>> Begin(std::shared_ptr<const TokenClient> tokens,
                                              std::string_view loginHint);
  explicit Login(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A random-source failure is MICROSOFT_RESPONSE, a listener that cannot be
// opened MICROSOFT_NETWORK.
Result<std::unique_ptr<Login>> Begin(std::shared_ptr<const TokenClient> tokens,
                                     std::string_view loginHint);

}  // namespace quorvel::microsoft
