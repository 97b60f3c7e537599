#include "adapters/providers/smtp/sender.h"

#include <algorithm>
#include <charconv>

#include "adapters/providers/smtp/compose.h"
#include "adapters/providers/smtp/mechanisms.h"
#include "core/crypto.h"
#include "core/utf8.h"
#include "core/codes.h"
#include "modules/accounts/validation.h"
#include "modules/outgoing/errors.h"

namespace quorvel::smtp {
namespace {

std::string_view LocalPart(std::string_view email) {
  return email.substr(0, email.find('@'));
}

std::string_view Domain(std::string_view email) {
  const std::size_t at = email.rfind('@');
  return at == std::string_view::npos ? std::string_view{} : email.substr(at + 1);
}

Endpoint Implicit(std::string host, std::string username) {
  return {std::move(host), "465", false, std::move(username), false};
}

bool Contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// An error joined with the step's code, so that both stay reachable.
Error Step(const Code& code, Error cause) {
  return Error::Join({code, std::move(cause)});
}

// How an AUTH exchange failed: a refusal of the credentials (5xx or a
// mechanism that would not go on) is the step's code; a 4xx or a transport
// failure is a connection problem, as for IMAP.
Error AuthFailure(const Code& refused, Error cause) {
  const int code = ReplyCode(cause);
  if (cause.Is(kMechanismRefused) || (code >= 500 && code <= 599)) return Step(refused, cause);
  return Step(kConnectionFailed, cause);
}

// A string holding a copy of a secret, wiped when the scope ends.
struct WipedString {
  std::string value;
  ~WipedString() { Wipe(value); }
};

}  // namespace

bool HasPreset(std::string_view provider) {
  for (std::string_view key : {"qq", "gmail", "naver", "linuxdo", "kakao", "yandex", "netease",
                               "icloud", "microsoft", "custom"}) {
    if (provider == key) return true;
  }
  return false;
}

Result<Endpoint> serverFor(const Hosts& hosts, const accounts::Profile& profile) {
  const std::string& provider = profile.Provider;
  const std::string& email = profile.Email;
  if (provider == "qq") return Implicit(hosts.qq, email);
  if (provider == "gmail") return Implicit(hosts.gmail, email);
  if (provider == "naver") return Implicit(hosts.naver, email);
  if (provider == "linuxdo") return Implicit(hosts.linuxdo, email);
  if (provider == "kakao") return Implicit(hosts.kakao, std::string(LocalPart(email)));
  if (provider == "yandex") return Implicit(hosts.yandex, std::string(LocalPart(email)));
  if (provider == "netease") {
    const std::string domain = utf8::AsciiLower(Domain(email));
    if (!Contains(hosts.neteaseDomains, domain)) return outgoing::kSendUnsupported;
    return Implicit(hosts.neteasePrefix + domain, email);
  }
  if (provider == "icloud") return Endpoint{hosts.icloud, "587", true, email, false};
  if (provider == "microsoft") {
    const std::string domain = utf8::AsciiLower(Domain(email));
    const std::string label = domain.substr(0, domain.find('.'));
    const bool consumer =
        domain == hosts.microsoftMSNDomain || Contains(hosts.microsoftConsumerLabels, label);
    return Endpoint{consumer ? hosts.microsoftConsumer : hosts.microsoftBusiness, "587", true,
                    email, true};
  }
  if (provider == "custom") {
    if (!profile.Custom) return kAccountInvalid;
    auto config = accounts::NormalizeCustom(email, *profile.Custom);
    if (!config) return config.error();
    const accounts::ServerEndpoint& out = config->Outgoing;
    return Endpoint{out.Host, std::to_string(out.Port), out.Security == "starttls", out.Username,
                    false};
  }
  return outgoing::kSendUnsupported;
}

Result<std::unique_ptr<net::Connection>> dialServer(const Context& ctx, const Endpoint& endpoint) {
  std::uint16_t port = 0;
  const char* end = endpoint.port.data() + endpoint.port.size();
  if (std::from_chars(endpoint.port.data(), end, port).ptr != end || port == 0) {
    return kConnectionFailed;
  }
  net::DialOptions options;
  options.tls = !endpoint.startTLS;
  options.serverName = endpoint.host;
  options.timeout = kConnectTimeout;
  return net::Dial(ctx, endpoint.host, port, options);
}

Result<std::unique_ptr<Client>> Sender::connect(const Context& ctx, std::string_view secret,
                                                const Endpoint& endpoint) {
  auto connection = dial_(ctx, endpoint);
  if (!connection) return Step(kConnectionFailed, connection.error());
  // Every blocking call of the connection ends with `ctx` (closing it), so
  // the close-on-cancel hook and the deadline are the connection's own.
  auto client = Client::Start(ctx, std::move(*connection), endpoint.host);
  if (!client) return Step(kConnectionFailed, client.error());
  Client& c = **client;
  if (auto hello = c.Hello(ctx, kHelloName); !hello) {
    return Step(kConnectionFailed, hello.error());
  }
  if (endpoint.startTLS) {
    if (!c.Extension("STARTTLS")) return kConnectionFailed;
    if (auto tls = c.StartTLS(ctx); !tls) return Step(kConnectionFailed, tls.error());
    // RFC 3207 §4.2: the capabilities are learnt again over TLS.
    if (auto hello = c.Hello(ctx, kHelloName); !hello) {
      return Step(kConnectionFailed, hello.error());
    }
  }
  // No credential is ever sent in plain text.
  if (!c.IsTLS()) return kConnectionFailed;

  const std::vector<std::string> mechanisms = c.AuthMechanisms();
  if (endpoint.oauth) {
    const bool offered = std::any_of(mechanisms.begin(), mechanisms.end(), [](const auto& m) {
      return utf8::AsciiEqualFold(m, "XOAUTH2");
    });
    if (!offered) return kMicrosoftSMTPDenied;
    OAuthAuth mechanism(endpoint.host, endpoint.username, secret);
    if (auto auth = c.Authenticate(ctx, mechanism); !auth) {
      return AuthFailure(kMicrosoftSMTPDenied, auth.error());
    }
    return client;
  }
  Result<void> auth = kAuthFailed;
  if (Contains(mechanisms, "PLAIN")) {
    PlainAuth mechanism(endpoint.host, endpoint.username, secret);
    auth = c.Authenticate(ctx, mechanism);
  } else if (Contains(mechanisms, "LOGIN")) {
    LoginAuth mechanism(endpoint.host, endpoint.username, secret);
    auth = c.Authenticate(ctx, mechanism);
  } else {
    return kAuthFailed;
  }
  if (!auth) return AuthFailure(kAuthFailed, auth.error());
  return client;
}

Error Sender::Send(const Context& ctx, const outgoing::Delivery& delivery,
                   std::string_view secret) {
  const mail::Account& account = delivery.Account;
  // A relay account never reaches this sender; given one anyway, or any
  // provider without a preset, it is refused before its address is judged.
  if (!HasPreset(account.Provider)) return outgoing::kSendUnsupported;
  auto profile = accounts::Resolve(account.Provider, account.Email, account.Name);
  if (!profile) return profile.error();
  profile->Custom = delivery.Custom;
  WipedString password;
  std::string_view credential = secret;
  if (profile->Provider == "custom") {
    auto outgoingPassword = accounts::CustomPassword(secret, true);
    if (!outgoingPassword) return outgoingPassword.error();
    password.value = std::move(*outgoingPassword);
    credential = password.value;
  }
  auto endpoint = serverFor(hosts_, *profile);
  if (!endpoint) return endpoint.error();
  // Everything is composed before a connection exists.
  auto composed = encode(*addresses_, delivery, clock_());
  if (!composed) return composed.error();

  auto [bounded, cancel] = WithTimeout(ctx, kSendTimeout);
  struct EndBound {
    CancelFunc& cancel;
    ~EndBound() { cancel(); }
  } endBound{cancel};
  auto client = connect(bounded, credential, *endpoint);
  if (!client) return client.error();
  struct Release {
    Client& client;
    // No QUIT after a transaction: the answer could only add a failure.
    ~Release() { client.Close(); }
  } release{**client};
  Client& c = **client;

  if (auto mail = c.Mail(bounded, profile->Email); !mail) {
    return Step(outgoing::kSendRejected, mail.error());
  }
  for (const std::string& recipient : composed->Recipients) {
    if (auto rcpt = c.Recipient(bounded, recipient); !rcpt) {
      return Step(outgoing::kSendRejected, rcpt.error());
    }
  }
  if (auto data = c.Data(bounded); !data) return Step(outgoing::kSendRejected, data.error());
  // Without the terminating dot no server can take the message: a failure
  // while the body streams out leaves it certainly undelivered.
  if (auto written = c.WriteData(bounded, composed->Bytes); !written) {
    return Step(kConnectionFailed, written.error());
  }
  // From here on the server may hold the message.
  auto done = c.EndData(bounded);
  if (done) return {};
  const int code = ReplyCode(done.error());
  if (code >= 400 && code <= 599) return Step(outgoing::kSendRejected, done.error());
  return Step(outgoing::kSendUncertain, done.error());
}

Error Sender::Check(const Context& ctx, const accounts::Profile& profile, std::string_view secret) {
  auto endpoint = serverFor(hosts_, profile);
  if (!endpoint) return endpoint.error();
  auto outgoingPassword = accounts::CustomPassword(secret, true);
  if (!outgoingPassword) return outgoingPassword.error();
  WipedString password{std::move(*outgoingPassword)};
  auto client = connect(ctx, password.value, *endpoint);
  if (!client) return client.error();
  auto quit = (*client)->Quit(ctx);
  (*client)->Close();
  if (!quit) return Step(kConnectionFailed, quit.error());
  return {};
}

}  // namespace quorvel::smtp
