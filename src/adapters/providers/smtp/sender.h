// The SMTP sender: resolves where an account submits (serverFor over the
// Hosts configuration), composes the message, then dials, authenticates and
// does one transaction per call. Its errors tell the send state machine
// whether the message was delivered, certainly not, or maybe.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/net/connection.h"
#include "adapters/providers/smtp/client.h"
#include "core/time.h"
#include "modules/accounts/records.h"
#include "modules/outgoing/interfaces.h"

namespace quorvel::smtp {

// The EHLO name; also the domain of the Message-IDs the program gives.
inline constexpr char kHelloName[] = "quorvel.local";
inline constexpr std::chrono::seconds kConnectTimeout{15};
inline constexpr std::chrono::seconds kSendTimeout{45};
inline constexpr std::size_t kMaxOAuthToken = 65536;

// The submission hosts of the preset providers: configuration built by the
// composition root (tests build their own).
struct Hosts {
  std::string qq = "smtp.qq.com";
  std::string gmail = "smtp.gmail.com";
  std::string naver = "smtp.naver.com";
  std::string linuxdo = "smtp.linux.do";
  std::string kakao = "smtp.kakao.com";
  std::string yandex = "smtp.yandex.com";
  std::string icloud = "smtp.mail.me.com";
  // NetEase serves each free-mail domain from the prefix + the domain.
  std::vector<std::string> neteaseDomains = {"163.com", "126.com", "yeah.net"};
  std::string neteasePrefix = "smtp.";
  // Microsoft's consumer domains: the MSN domain exactly, and every domain
  // whose first label is one of the brand labels.
  std::string microsoftMSNDomain = "msn.com";
  std::vector<std::string> microsoftConsumerLabels = {"outlook", "hotmail", "live"};
  std::string microsoftConsumer = "smtp-mail.outlook.com";
  std::string microsoftBusiness = "smtp.office365.com";
};

// Where and how to submit.
struct Endpoint {
  std::string host;
  std::string port;
  // true: plain text upgraded with STARTTLS; false: TLS from the first byte.
  bool startTLS = false;
  std::string username;
  // XOAUTH2 with an access token instead of a password.
  bool oauth = false;

  bool operator==(const Endpoint&) const = default;
};

using Dial =
    std::function<Result<std::unique_ptr<net::Connection>>(const Context&, const Endpoint&)>;
using Clock = std::function<SystemTime()>;

// Whether serverFor knows the provider at all.
bool HasPreset(std::string_view provider);

// SEND_UNSUPPORTED for a provider without a preset (or a NetEase address in
// another domain), ACCOUNT_INVALID for a custom account without a
// configuration, or the error of its normalisation.
Result<Endpoint> serverFor(const Hosts& hosts, const accounts::Profile& profile);

// host:port with a 15 s connect bound; TLS 1.2 or later from the first byte
// unless the endpoint upgrades with STARTTLS.
Result<std::unique_ptr<net::Connection>> dialServer(const Context& ctx, const Endpoint& endpoint);

class Sender final : public outgoing::Sender {
 public:
  Sender(Hosts hosts, std::shared_ptr<const outgoing::AddressParser> addresses,
         Dial dial = dialServer, Clock clock = Now)
      : hosts_(std::move(hosts)),
        addresses_(std::move(addresses)),
        dial_(std::move(dial)),
        clock_(std::move(clock)) {}

  // No error: delivered. SEND_REJECTED, CONNECTION_FAILED, AUTH_FAILED,
  // MICROSOFT_SMTP_DENIED or a composition error: not delivered.
  // SEND_UNCERTAIN joined with the cause: the terminating dot went out and
  // no answer proves what became of it.
  Error Send(const Context& ctx, const outgoing::Delivery& delivery,
             std::string_view secret) override;

  // A custom account's outgoing settings: connect, authenticate, QUIT.
  Error Check(const Context& ctx, const accounts::Profile& profile, std::string_view secret);

 private:
  Result<std::unique_ptr<Client>> connect(const Context& ctx, std::string_view secret,
                                          const Endpoint& endpoint);

  Hosts hosts_;
  std::shared_ptr<const outgoing::AddressParser> addresses_;
  Dial dial_;
  Clock clock_;
};

}  // namespace quorvel::smtp
