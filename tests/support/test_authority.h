// A test identity platform over HTTPS with the shared test CA: the
// authorization endpoint (answers with the redirect to the loopback callback,
// as a consenting user's browser would see it), the token endpoint (codes
// checked against their PKCE S256 challenge, refresh tokens, scripted faults)
// and the introspection endpoint that Dovecot's oauth2 passdb and the SMTP
// fixture call. Every token request is recorded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/http_peer.h"
#include "support/test_authority_names.h"

namespace quorvel::testsupport {

// One scripted answer of the token endpoint, used instead of the real one.
struct TokenFault {
  TokenFault(int status, std::string body, std::string location = {},
             std::chrono::milliseconds delay = std::chrono::milliseconds(0))
      : status(status), body(std::move(body)), location(std::move(location)), delay(delay) {}

  int status;
  std::string body;
  std::string location;             // a Location header, when set
  std::chrono::milliseconds delay;  // before the answer (a stall)
};

// What the authority grants a consent with, when the scope asked includes it.
struct Consent {
  bool offlineAccess = true;  // false: no refresh token is issued
  bool send = true;           // false: the SMTP scope is left out
  std::string error;          // set: the callback carries error=<this>
  int expiresIn = 3600;
  bool mailboxAccess = true;  // false: introspection calls its tokens inactive
};

class TestAuthority {
 public:
  TestAuthority();
  ~TestAuthority();

  int port() const { return peer_.port(); }
  // "login.example.com:443:127.0.0.1:PORT", for the HTTP client's test seam.
  std::string ConnectTo() const;
  // https://localhost:PORT/introspect (token=… in a POST form).
  std::string IntrospectionURL() const;

  void SetConsent(const Consent& consent);
  // Answers the next token requests in order.
  void Script(TokenFault fault);
  // Holds every real token answer back this long (requests overlap).
  void SetTokenDelay(std::chrono::milliseconds delay);
  // A token set issued as if by an earlier sign-in of `user`.
  struct Issued {
    std::string access;
    std::string refresh;
  };
  Issued IssueFor(const std::string& user, const std::string& scope);
  // Revokes every token (refreshes get invalid_grant).
  void RevokeAll();

  struct TokenRequest {
    std::string path;
    std::map<std::string, std::string> form;
  };
  std::vector<TokenRequest> TokenRequests() const;
  // Every access token issued so far.
  std::vector<std::string> AccessTokens() const;
  std::vector<std::string> RefreshTokens() const;

 private:
  void Authorize(const httplib::Request& req, httplib::Response& res);
  void Token(const httplib::Request& req, httplib::Response& res);
  void Introspect(const httplib::Request& req, httplib::Response& res);
  std::string Grant(const std::string& user, const std::string& scope, bool refresh, int expiresIn);

  HTTPPeer peer_{true};
  mutable std::mutex mu_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  Consent consent_;
  std::chrono::milliseconds tokenDelay_{0};
  std::deque<TokenFault> faults_;
  struct PendingCode {
    std::string challenge, redirect, scope, user;
  };
  std::map<std::string, PendingCode> codes_;
  std::map<std::string, std::string> access_;  // token → user
  std::set<std::string> inactive_;
  std::map<std::string, std::pair<std::string, std::string>> refresh_;  // token → user, scope
  std::vector<TokenRequest> requests_;
  int counter_ = 0;
};

}  // namespace quorvel::testsupport
