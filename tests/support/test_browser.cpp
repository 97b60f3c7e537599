/*
 * Makes the two requests of a sign-in by hand: one to the authority, then one to the address it
 * redirects to. Any early stop fills `error` and returns what was gathered so far. A callback that
 * answers with an error status still counts as reached, so callers must check `status` as well.
 */
#include "support/test_browser.h"

#include "adapters/http/client.h"
#include "core/context.h"

namespace quorvel::testsupport {

BrowserVisit FollowAuthorization(const std::string& url, const std::string& connectTo) {
  BrowserVisit visit;
  http::ClientOptions options;
  options.timeout = std::chrono::seconds(10);
  options.connectTo = {connectTo};
  http::Client authority(options);
  http::Request request;
  request.url = url;
  auto answer = authority.Do(Context::Background(), request);
  if (!answer) {
    visit.error = "authorization request failed: " + answer.error().Text();
    return visit;
  }
  // The redirect has to come back as a 302 and not be followed by the client, because the second
  // request needs different connection options.
  if (answer->status != 302 || answer->redirectURL.empty()) {
    visit.error = "authorization answered " + std::to_string(answer->status) + ": " + answer->body;
    return visit;
  }
  visit.callbackURL = answer->redirectURL;
  // No connectTo entry here: the callback URL is contacted at its own address.
  http::ClientOptions direct;
  direct.timeout = std::chrono::seconds(10);
  http::Client loopback(direct);
  http::Request callback;
  callback.url = visit.callbackURL;
  auto reached = loopback.Do(Context::Background(), callback);
  if (!reached) {
    visit.error = "callback failed: " + reached.error().Text();
    return visit;
  }
  visit.status = reached->status;
  visit.body = reached->body;
  return visit;
}

}  // namespace quorvel::testsupport
