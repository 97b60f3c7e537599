/*
 * Plays the identity provider in memory: Authorize turns a request into a one-time code, Token
 * exchanges the code or a refresh token for new tokens, and Introspect tells a mail server whose
 * token it holds. The maps behind these steps, the consent settings and the fault queue are shared
 * between the HTTP handlers and the test's own thread, so each access takes mu_. Delays wait on a
 * condition variable that releases mu_, which lets other requests and the test go on meanwhile.
 */
#include "support/test_authority.h"

#include <nlohmann/json.hpp>

#include "core/crypto.h"

namespace quorvel::testsupport {

namespace {

// Keeps one value for each key, so repeated parameters collapse. Callers read fields with
// operator[], which yields an empty string for a missing one and so fails their comparisons.
std::map<std::string, std::string> Form(const std::string& body) {
  std::map<std::string, std::string> out;
  httplib::Params params;
  httplib::detail::parse_query_text(body, params);
  for (const auto& [k, v] : params) out[k] = v;
  return out;
}

// The added spaces make this a match of whole items: "Send" is not found in "Mail.Send openid",
// because " Send " does not occur in " Mail.Send openid ".
bool Has(const std::string& scope, const std::string& item) {
  return (" " + scope + " ").find(" " + item + " ") != std::string::npos;
}

// Must match what a PKCE client computes for S256: the 32 digest bytes as URL-safe Base64 without
// padding, which gives 43 characters.
std::string Challenge(const std::string& verifier) {
  auto digest = Sha256Of(verifier);
  return Base64Encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()),
                      Base64::UrlRaw);
}

void Json(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

}  // namespace

TestAuthority::TestAuthority() {
  auto& server = peer_.server();
  server.Get("/common/oauth2/v2.0/authorize",
             [this](const httplib::Request& req, httplib::Response& res) { Authorize(req, res); });
  // Any single path segment is accepted as the tenant here, while authorization is served under
  // "common" only. Routes are registered before peer_.Start() so that the first request already
  // finds them.
  server.Post(R"(/[^/]+/oauth2/v2\.0/token)",
              [this](const httplib::Request& req, httplib::Response& res) { Token(req, res); });
  server.Post("/introspect", [this](const httplib::Request& req, httplib::Response& res) {
    Introspect(req, res);
  });
  peer_.Start();
}

TestAuthority::~TestAuthority() {
  {
    // Setting the flag under mu_ keeps a delayed handler from testing it, missing the notification
    // and sleeping out its full delay.
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  stopped_.notify_all();
}

std::string TestAuthority::ConnectTo() const {
  return std::string(kTestAuthorityHost) + ":443:127.0.0.1:" + std::to_string(port());
}

std::string TestAuthority::IntrospectionURL() const {
  return "https://localhost:" + std::to_string(port()) + "/introspect";
}

void TestAuthority::SetConsent(const Consent& consent) {
  std::lock_guard lock(mu_);
  consent_ = consent;
}

void TestAuthority::SetTokenDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mu_);
  tokenDelay_ = delay;
}

void TestAuthority::Script(TokenFault fault) {
  std::lock_guard lock(mu_);
  faults_.push_back(std::move(fault));
}

// The caller must hold mu_, which is not recursive, so Grant cannot lock it itself. The counter
// keeps tokens distinct and readable in logs; the access and refresh token of one grant share its
// number. expiresIn is only reported to the client: a token stays valid here until RevokeAll.
std::string TestAuthority::Grant(const std::string& user, const std::string& scope, bool refresh,
                                 int expiresIn) {
  const std::string n = std::to_string(++counter_);
  const std::string access = "at-" + n + "-" + HexEncode(*RandomBytes(12));
  access_[access] = user;
  // The token is still issued and listed, but Introspect will call it inactive. The consent in
  // force now decides this, not the one at authorization time.
  if (!consent_.mailboxAccess) inactive_.insert(access);
  nlohmann::json answer = {{"token_type", "Bearer"},
                           {"access_token", access},
                           {"expires_in", expiresIn},
                           {"scope", scope}};
  if (refresh) {
    const std::string token = "rt-" + n + "-" + HexEncode(*RandomBytes(12));
    refresh_[token] = {user, scope};
    answer["refresh_token"] = token;
  }
  return answer.dump();
}

// Always includes a refresh token and a lifetime of 3600, whatever the scope or consent says.
TestAuthority::Issued TestAuthority::IssueFor(const std::string& user, const std::string& scope) {
  std::lock_guard lock(mu_);
  auto answer = nlohmann::json::parse(Grant(user, scope, true, 3600));
  return {answer["access_token"], answer["refresh_token"]};
}

// Codes not yet redeemed survive this and can still be exchanged for new tokens.
void TestAuthority::RevokeAll() {
  std::lock_guard lock(mu_);
  access_.clear();
  refresh_.clear();
}

void TestAuthority::Authorize(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  const std::string redirect = req.get_param_value("redirect_uri");
  const std::string state = req.get_param_value("state");
  // Answered with a plain 400 and no redirect, so the visitor sees the failure and the callback is
  // not reached.
  if (req.get_param_value("client_id") != kTestClientID ||
      req.get_param_value("response_type") != "code" ||
      req.get_param_value("code_challenge_method") != "S256" || redirect.empty()) {
    res.status = 400;
    res.set_content("bad authorization request", "text/plain");
    return;
  }
  std::string query;
  if (!consent_.error.empty()) {
    query = "error=" + consent_.error + "&state=" + state;
  } else {
    std::string scope;
    for (const char* item : {"offline_access", "https://outlook.office.com/IMAP.AccessAsUser.All",
                             "https://outlook.office.com/SMTP.Send"}) {
      const std::string name = item;
      if (!Has(req.get_param_value("scope"), name)) continue;
      if (name == "offline_access" && !consent_.offlineAccess) continue;
      if (name.find("SMTP") != std::string::npos && !consent_.send) continue;
      scope += (scope.empty() ? "" : " ") + name;
    }
    const std::string code = "code-" + HexEncode(*RandomBytes(16));
    // The login hint becomes the user of every token that descends from this code.
    codes_[code] = {req.get_param_value("code_challenge"), redirect, scope,
                    req.get_param_value("login_hint")};
    query = "code=" + code + "&state=" + state;
  }
  res.status = 302;
  res.set_header("Location", redirect + "/?" + query);
}

void TestAuthority::Token(const httplib::Request& req, httplib::Response& res) {
  std::unique_lock lock(mu_);
  auto form = Form(req.body);
  // Recorded before any check, so faulted and rejected requests count too. The copy is taken
  // before the lookups below add empty entries to `form`.
  requests_.push_back({req.path, form});
  if (!faults_.empty()) {
    // Taken off the queue before the delay, so a request arriving during the stall gets the next
    // fault and not this one again.
    TokenFault fault = std::move(faults_.front());
    faults_.pop_front();
    if (fault.delay.count() > 0) {
      stopped_.wait_for(lock, fault.delay, [this] { return stopping_; });
    }
    res.status = fault.status;
    if (!fault.location.empty()) res.set_header("Location", fault.location);
    res.set_content(fault.body, "application/json");
    return;
  }
  // The checks run after this wait, so a RevokeAll during the delay makes a refresh fail.
  if (tokenDelay_.count() > 0) {
    stopped_.wait_for(lock, tokenDelay_, [this] { return stopping_; });
  }
  if (form["client_id"] != kTestClientID) {
    Json(res, 400, {{"error", "invalid_client"}});
    return;
  }
  if (form["grant_type"] == "authorization_code") {
    auto it = codes_.find(form["code"]);
    // A failed attempt leaves the code in place; only a successful exchange uses it up.
    if (it == codes_.end() || it->second.redirect != form["redirect_uri"] ||
        it->second.challenge != Challenge(form["code_verifier"])) {
      Json(res, 400, {{"error", "invalid_grant"}});
      return;
    }
    // Copied because erase invalidates the iterator, and Grant still needs the user and scope.
    PendingCode pending = it->second;
    codes_.erase(it);
    res.status = 200;
    res.set_content(Grant(pending.user, pending.scope, Has(pending.scope, "offline_access"),
                          consent_.expiresIn),
                    "application/json");
    return;
  }
  if (form["grant_type"] == "refresh_token") {
    auto it = refresh_.find(form["refresh_token"]);
    if (it == refresh_.end()) {
      Json(res, 400, {{"error", "invalid_grant"}});
      return;
    }
    // The new access token keeps the scope of the original grant. No new refresh token is sent,
    // and the old one stays usable.
    auto [user, scope] = it->second;
    res.status = 200;
    res.set_content(Grant(user, scope, false, consent_.expiresIn), "application/json");
    return;
  }
  Json(res, 400, {{"error", "unsupported_grant_type"}});
}

void TestAuthority::Introspect(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  auto form = Form(req.body);
  auto it = access_.find(form["token"]);
  // An unknown or revoked token is a normal answer with status 200, not an HTTP error. The end()
  // test must come first, as the second one dereferences `it`.
  if (it == access_.end() || inactive_.count(it->first) > 0) {
    Json(res, 200, {{"active", false}});
    return;
  }
  Json(res, 200, {{"active", true}, {"username", it->second}});
}

std::vector<TestAuthority::TokenRequest> TestAuthority::TokenRequests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<std::string> TestAuthority::AccessTokens() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  // The order is that of the token strings, not of issue: "at-10-..." comes before "at-2-...".
  for (const auto& [token, user] : access_) out.push_back(token);
  return out;
}

std::vector<std::string> TestAuthority::RefreshTokens() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [token, entry] : refresh_) out.push_back(token);
  return out;
}

}  // namespace quorvel::testsupport
