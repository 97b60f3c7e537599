// The iCloud web service's client (the remote side of the alias service) over
// the program's HTTP client: the host rule every URL passes, the request shape
// iCloud's web pages use (query parameters, the sorted Cookie header, origin,
// content type by host), cookies from every answer merged back into the
// session before its bounded body is read, and the decoding of the setup,
// list, generate, reserve, deactivate and reactivate answers. Action steps
// never retry: a failure whose outcome cannot be known is ICLOUD_ACTION_UNCERTAIN.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/http/client.h"
#include "modules/icloud/interfaces.h"

namespace quorvel::icloud {

// The iCloud hosts and web-client values: configuration of the composition
// root, which tests build directly.
struct Hosts {
  Regions regions;
  // The setup host is this prefix followed by the region domain.
  std::string setupPrefix = "setup.";
  // Partition hosts of the alias service: "p", digits, "-", this label, ".",
  // the region domain.
  std::string serviceLabel = "maildomainws";
  std::string buildNumber = "2630Build35";
  std::string masteringNumber = "2630Build35";
  std::string userAgent =
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/147.0.0.0 Safari/537.36";
  std::string note = "Created by Quorvel Linux";
};

// Set-Cookie headers of one answer together; more is ICLOUD_RESPONSE.
inline constexpr std::size_t kMaxSetCookieBytes = 256 * 1024;

// The HTTP client the composition root builds for iCloud: 20 s a request, the
// 4 MiB answer bound, room for the Set-Cookie cap in the headers.
http::ClientOptions ClientOptions();

class Client final : public Remote {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // `now` dates the default label of a new alias (in local time) and decides
  // whether an Expires attribute has passed.
  Client(std::shared_ptr<const http::Client> http,
         std::shared_ptr<const outgoing::AddressParser> addresses, Hosts hosts = {},
         Clock now = {});

  Error Validate(const Context& ctx, Session& session) override;
  Result<std::vector<Alias>> List(const Context& ctx, Session& session) override;
  Error Change(const Context& ctx, Session& session, const ActionRequest& request) override;

  // The host rule for `url` under `region`: https, no user information, query
  // or fragment, port absent or 443, and the setup host or a partition host.
  bool AllowedURL(std::string_view url, std::string_view region) const;
  bool IsPartitionHost(std::string_view host, std::string_view region) const;

 private:
  struct Step;
  // One request; the decoded body's text is handed back (wiped by the caller).
  Result<std::string> send(const Context& ctx, Session& session, const Step& step);
  Error mergeCookies(Session& session, std::string_view requestHost,
                     const std::vector<http::Header>& headers) const;
  std::string defaultLabel() const;

  std::shared_ptr<const http::Client> http_;
  std::shared_ptr<const outgoing::AddressParser> addresses_;
  Hosts hosts_;
  Clock now_;
};

}  // namespace quorvel::icloud
