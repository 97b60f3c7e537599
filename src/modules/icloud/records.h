// The iCloud alias service's records: the stored web session, what the page
// is shown (Status, Alias) and what it sends (SessionRequest, ActionRequest),
// and the region domains the service accepts. JSON forms are in json.h.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace quorvel::icloud {

// Cookie name to value, in byte order of the names.
using Cookies = std::map<std::string, std::string>;

struct Session {
  std::string Host;
  std::string AppleID;
  // Decimal digits; empty until the first validation.
  std::string DSID;
  std::string ClientID;
  icloud::Cookies Cookies;
  // Learnt at each validation, kept for that operation only: never stored.
  std::string ServiceURL;
};

// Overwrites the session's cookie values with zeros.
void WipeCookies(Cookies& cookies);

struct Status {
  bool Configured = false;
  std::string Host;
  std::string AppleID;
};

struct Alias {
  std::string Email;
  std::string AnonymousID;
  std::string Label;
  bool Active = false;

  bool operator==(const Alias&) const = default;
};

struct SessionRequest {
  std::string AccountID;
  std::string Host;
  std::string AppleID;
  std::string CookieText;
};

struct ActionRequest {
  std::string AccountID;
  // "create", "deactivate" or "reactivate".
  std::string Action;
  std::string AnonymousID;
  std::string Label;
};

// The two iCloud regions by their web domains: the international one and the
// mainland-China one, which is the former followed by ".cn". Configuration of
// the composition root; tests build it directly.
struct Regions {
  std::string International = "icloud.com";

  std::string China() const { return International + ".cn"; }
  bool Accepts(std::string_view host) const { return host == International || host == China(); }
};

}  // namespace quorvel::icloud
