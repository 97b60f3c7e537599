/*
 * Holds the token's rules and its text forms. Outgoing requests are form-encoded here; a token
 * endpoint's answer goes through DecodeAnswer, which validates it and stamps it with its
 * application and expiry, or through AnswerError, which reduces it to one of the flow's codes.
 * ToJSON and ReadJSON carry a token to and from JSON under the same field names. The remaining
 * functions settle which application a token belongs to, whether its scope permits sending, and
 * which URLs and scopes the configuration yields.
 */
#include "adapters/providers/microsoft/token.h"

#include <array>

#include "adapters/providers/microsoft/errors.h"
#include "core/crypto.h"
#include "core/utf8.h"
#include "core/uuid.h"

namespace quorvel::microsoft {

namespace {

constexpr std::string_view kSendPermission = "SMTP.Send";

bool Space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The length is tested as well, so only the 36-character form passes, whatever else ValidUUID may
// accept.
bool GUID36(std::string_view text) {
  return text.size() == 36 && ValidUUID(text);
}

}  // namespace

void Token::Wipe() {
  // The qualification is needed because the member Wipe hides the namespace's function of that
  // name.
  quorvel::Wipe(Access);
  quorvel::Wipe(Refresh);
}

json::ObjectWriter ToJSON(const Token& token) {
  json::ObjectWriter w;
  // An empty client_id or authority leaves no field behind. A token without both is the one
  // EffectiveApplication assigns to the built-in client.
  w.FieldOmitEmpty("client_id", token.ClientID)
      .FieldOmitEmpty("authority", token.Authority)
      .Field("access_token", token.Access)
      .Field("refresh_token", token.Refresh)
      .Field("token_type", token.Type)
      .Field("expires_in", token.ExpiresIn)
      .Field("expires_at", token.ExpiresAt)
      .Field("scope", token.Scope);
  return w;
}

void ReadJSON(json::ObjectReader& reader, Token& token) {
  reader.Get("client_id", token.ClientID)
      .Get("authority", token.Authority)
      .Get("access_token", token.Access)
      .Get("refresh_token", token.Refresh)
      .Get("token_type", token.Type)
      .Get("expires_in", token.ExpiresIn)
      .Get("expires_at", token.ExpiresAt)
      .Get("scope", token.Scope);
}

bool PrintableToken(std::string_view text, bool allowEmpty, std::size_t max) {
  if (text.empty()) return allowEmpty;
  if (text.size() > max) return false;
  for (char c : text) {
    // The range '!' to '~' shuts out spaces, control characters and DEL. Bytes from 0x80 up fail
    // too, whether char is signed (below '!') or unsigned (above '~').
    if (c < '!' || c > '~') return false;
  }
  return true;
}

// The application must be a GUID, while the tenant may also be one of three names, matched exactly
// and in lower case.
bool validApplication(std::string_view application, std::string_view tenant) {
  if (!GUID36(application)) return false;
  return tenant == "common" || tenant == "consumers" || tenant == "organizations" || GUID36(tenant);
}

bool hasSendScope(const Config& config, std::string_view scope) {
  std::vector<std::string> accepted = {std::string(kSendPermission)};
  for (const auto& host : config.resourceHosts) {
    accepted.push_back("https://" + host + "/" + std::string(kSendPermission));
  }
  std::size_t at = 0;
  while (at < scope.size()) {
    while (at < scope.size() && Space(scope[at])) ++at;
    std::size_t end = at;
    while (end < scope.size() && !Space(scope[end])) ++end;
    const std::string_view item = scope.substr(at, end - at);
    for (const auto& name : accepted) {
      // Trailing white space leaves an empty last item, which must not be taken for a name.
      if (!item.empty() && utf8::AsciiEqualFold(item, name)) return true;
    }
    at = end;
  }
  return false;
}

std::pair<std::string, std::string> EffectiveApplication(const Config& config, const Token& token) {
  // The built-in pair applies only when both fields are empty. If just one is set, both are
  // returned as they stand and nothing is filled in.
  if (token.ClientID.empty() && token.Authority.empty()) {
    return {config.clientID, kCommonTenant};
  }
  return {token.ClientID, token.Authority};
}

Result<Token> DecodeAnswer(std::string_view body, std::string_view application,
                           std::string_view tenant, std::int64_t now) {
  Token token;
  if (Error err = json::Decode(body, kMaxTokenBody, token)) {
    // Decoding may have stored a token before it failed, so the partial result is wiped too.
    token.Wipe();
    return Error(kResponse);
  }
  // The type is compared without regard to case. The refresh token alone may be empty, since an
  // answer need not bring a new one.
  const bool usable = PrintableToken(token.Access) && utf8::AsciiEqualFold(token.Type, "Bearer") &&
                      token.ExpiresIn >= kMinExpiresIn && token.ExpiresIn <= kMaxExpiresIn &&
                      PrintableToken(token.Refresh, true);
  if (!usable) {
    token.Wipe();
    return Error(kResponse);
  }
  // Computed after the range check, so only a bounded lifetime is added: now 1700000000 with 3600
  // seconds gives 1700003600. These three assignments also replace whatever the answer itself
  // supplied for the fields.
  token.ExpiresAt = now + token.ExpiresIn;
  token.ClientID = std::string(application);
  token.Authority = std::string(tenant);
  return token;
}

// An unreadable body, an unreadable error field and an unknown error name all end as kResponse, so
// the result is an error in every case.
Error AnswerError(std::string_view body) {
  auto reader = json::Parse(body, kMaxTokenBody, json::Mode::Lenient);
  if (!reader) return kResponse;
  std::string code;
  if (reader->Get("error", code).Finish()) return kResponse;
  if (code == "access_denied") return kDenied;
  // Both names mean that the user has to sign in again; the group below blames the request or the
  // client registration instead.
  if (code == "invalid_grant" || code == "interaction_required") return kReauthorize;
  if (code == "invalid_client" || code == "invalid_request" || code == "invalid_scope" ||
      code == "unauthorized_client") {
    return kConfiguration;
  }
  return kResponse;
}

// The counterpart of Unescape in callback.cpp: a space becomes '+', and a literal '+' becomes
// "%2B", so the two stay distinct.
std::string FormEncode(const std::vector<std::pair<std::string, std::string>>& form) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  auto escape = [&](std::string_view text) {
    // Bytes are read as unsigned so that c >> 4 stays within 0 to 15. A signed byte such as 0xC3
    // would be negative and index outside kHex; here it gives 12 and 3, "%C3".
    for (unsigned char c : text) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '.' || c == '_' || c == '~') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
  };
  for (const auto& [key, value] : form) {
    // Each pair adds at least its '=', so `out` is empty only before the first one.
    if (!out.empty()) out += '&';
    escape(key);
    out += '=';
    escape(value);
  }
  return out;
}

std::string Config::FullScope() const {
  // Scopes are separated by single spaces, which FormEncode later turns into '+'.
  return "offline_access " + imapScope + " " + smtpScope;
}

std::string Config::TokenURL(const std::string& tenant) const {
  // The tenant enters the path without escaping, so it must already be fit for a path segment,
  // like the forms validApplication accepts.
  return "https://" + authorityHost + "/" + tenant + "/oauth2/v2.0/token";
}

std::string Config::AuthorizeURL() const {
  return "https://" + authorityHost + "/common/oauth2/v2.0/authorize";
}

}  // namespace quorvel::microsoft
