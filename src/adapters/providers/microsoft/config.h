// Where Microsoft sign-in and Microsoft mail go: the identity platform's
// authority host, the built-in public client, the Exchange Online scopes and
// the mail hosts. One value built by the composition root; tests build their
// own with loopback peers behind the seams at the end.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace quorvel::microsoft {

struct Config {
  // Host (and optional ":port") of the identity platform; always https.
  std::string authorityHost = "login.microsoftonline.com";
  // The built-in public client: a mobile-and-desktop registration with a
  // loopback redirect on http://localhost and the delegated IMAP and SMTP
  // permissions. Not a secret (RFC 8252 §8.4: native clients hold none).
  std::string clientID = "9b7a6c3e-58d1-4f0a-a3c2-6e1d4b8f2a71";
  // The two Exchange Online resource hosts whose scopes a grant may name.
  std::vector<std::string> resourceHosts = {"outlook.office.com", "outlook.office365.com"};
  std::string imapScope = "https://outlook.office.com/IMAP.AccessAsUser.All";
  std::string smtpScope = "https://outlook.office.com/SMTP.Send";

  // The token request's overall limit and a sign-in job's length.
  std::chrono::milliseconds tokenTimeout{20'000};
  std::chrono::milliseconds jobLength{300'000};
  // For tests only: libcurl CONNECT_TO entries that route the authority host
  // to a loopback peer while TLS still verifies its name.
  std::vector<std::string> connectTo;

  // "offline_access", the IMAP scope, the SMTP scope.
  std::string FullScope() const;
  std::string TokenURL(const std::string& tenant) const;
  std::string AuthorizeURL() const;
};

}  // namespace quorvel::microsoft
