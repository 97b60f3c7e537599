/*
 * Posts forms to a tenant's token endpoint and turns each answer into a token set or an error
 * code. The code exchange, the refresh and the import each pick their own fields, application and
 * tenant, and each deals with a missing refresh token in its own way. The sending, the error
 * mapping and the wiping of the request are shared in requestTokenFor.
 */
#include "adapters/providers/microsoft/token_client.h"

#include "adapters/providers/microsoft/errors.h"
#include "core/codes.h"
#include "core/crypto.h"

namespace quorvel::microsoft {

namespace {

http::ClientOptions TokenClientOptions(const Config& config) {
  http::ClientOptions options;
  options.timeout = config.tokenTimeout;
  // Byte 131,073 fails the request as an unusable answer.
  options.maxBodyBytes = kMaxTokenBody;
  options.reuseConnections = false;
  options.connectTo = config.connectTo;
  return options;
}

void WipeForm(Form& form) {
  for (auto& [key, value] : form) Wipe(value);
}

}  // namespace

// http_ takes its options from config_, as the parameter has been moved from by then. This relies
// on config_ being declared before http_ in the class.
TokenClient::TokenClient(Config config, Clock clock)
    : config_(std::move(config)),
      clock_(std::move(clock)),
      http_(std::make_shared<const http::Client>(TokenClientOptions(config_))) {}

Result<Token> TokenClient::requestTokenFor(const Context& ctx, const std::string& application,
                                           const std::string& tenant, Form form) const {
  // The tenant becomes part of the URL, so the pair is checked before anything is built or sent.
  if (!validApplication(application, tenant)) {
    WipeForm(form);
    return Error(kConfiguration);
  }
  form.emplace_back("client_id", application);
  http::Request request;
  request.method = "POST";
  request.url = config_.TokenURL(tenant);
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  request.body = FormEncode(form);
  WipeForm(form);
  auto response = http_->Do(ctx, request);
  Wipe(request.body);
  if (!response) {
    // The context's own error goes first, so a caller that gave up is not told of a network
    // failure.
    if (Error err = ctx.Err()) return err;
    // A request that could not be built, or an answer past its bounds, is no
    // usable answer; everything else failed on the way.
    const Error& err = response.error();
    if (err.Is(http::kInvalidURL) || err.Is(http::kBodyTooLarge) ||
        err.Is(http::kHeadersTooLarge)) {
      return Error(kResponse);
    }
    return Error(kNetwork);
  }
  // Only status 200 is decoded as a token set. The clock is read once the answer is here, so the
  // expiry counts from its arrival.
  Result<Token> token = response->status == 200 ? DecodeAnswer(response->body, application, tenant,
                                                               UnixSeconds(clock_()))
                                                : Result<Token>(AnswerError(response->body));
  Wipe(response->body);
  return token;
}

Result<Token> TokenClient::exchange(const Context& ctx, const std::string& code,
                                    const std::string& redirect,
                                    const std::string& verifier) const {
  auto token = requestTokenFor(ctx, config_.clientID, kCommonTenant,
                               {{"grant_type", "authorization_code"},
                                {"code", code},
                                {"redirect_uri", redirect},
                                {"code_verifier", verifier},
                                {"scope", config_.FullScope()}});
  if (token && token->Refresh.empty()) {
    token->Wipe();
    return Error(kMicrosoftRefreshTokenMissing);
  }
  return token;
}

Result<Token> TokenClient::refresh(const Context& ctx, const Token& stored) const {
  auto [application, tenant] = EffectiveApplication(config_, stored);
  std::string scope = "offline_access " + config_.imapScope;
  if (hasSendScope(config_, stored.Scope)) scope += " " + config_.smtpScope;
  auto token = requestTokenFor(
      ctx, application, tenant,
      {{"grant_type", "refresh_token"}, {"refresh_token", stored.Refresh}, {"scope", scope}});
  if (!token) return token;
  // The vault stores the returned set in place of the old one, so a refresh token missing here
  // would be lost for good, and an empty scope would end sending.
  if (token->Refresh.empty()) token->Refresh = stored.Refresh;
  if (token->Scope.empty()) token->Scope = stored.Scope;
  return token;
}

Result<Imported> TokenClient::ImportToken(const Context& ctx, const std::string& application,
                                          const std::string& tenant,
                                          const std::string& refreshToken) const {
  if (!validApplication(application, tenant) || !PrintableToken(refreshToken)) {
    return Error(kAccountInvalid);
  }
  auto token = requestTokenFor(ctx, application, tenant,
                               {{"grant_type", "refresh_token"}, {"refresh_token", refreshToken}});
  if (!token) {
    // kConfiguration cannot stem from the pair check here, which has already passed above.
    const Error& err = token.error();
    if (err.Is(kNetwork)) return Error(kConnectionFailed);
    if (err.Is(kConfiguration) || err.Is(kDenied) || err.Is(kReauthorize)) {
      return Error(kMicrosoftReauthorize);
    }
    return err;
  }
  if (token->Refresh.empty()) token->Refresh = refreshToken;
  // The JSON is encoded after the refresh token is filled in, and both copies are made before the
  // wipe.
  Imported imported{token->Access, json::Encode(*token)};
  token->Wipe();
  return imported;
}

}  // namespace quorvel::microsoft
