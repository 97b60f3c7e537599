// A test "browser" for the sign-in flow: opens the authorization URL at the
// test authority (through the HTTP client's connect-to seam) and follows its
// redirect to the loopback callback, as the user's browser would.
#pragma once

#include <string>

namespace quorvel::testsupport {

struct BrowserVisit {
  int status = 0;  // the callback's status; 0 when it was never reached
  std::string body;
  std::string callbackURL;
  std::string error;  // why the visit stopped early
};

// `connectTo` is a CONNECT_TO entry for the authority (TestAuthority::ConnectTo).
BrowserVisit FollowAuthorization(const std::string& url, const std::string& connectTo);

}  // namespace quorvel::testsupport
