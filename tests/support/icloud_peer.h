// A loopback iCloud web service for the alias service's tests, written from
// the client's interface: the setup host's validate and the alias service's
// list, generate, reserve, deactivate and reactivate, over TLS with the shared
// test CA (whose certificate covers both regions' hosts, reached through the
// HTTP client's connect-to seam). The session is one rotating token cookie;
// answers can set further cookies, and per-step faults replace an answer's
// status or body or stall it. Every request is recorded.
#pragma once

#include <httplib.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::testsupport {

struct ICloudRequest {
  std::string method;
  std::string host;  // the Host header without its port
  std::string path;
  std::string query;  // the raw query, without "?"
  httplib::Headers headers;
  std::string body;
  // What the request's Cookie header carried, quotes removed.
  std::map<std::string, std::string> cookies;
};

struct ICloudAlias {
  std::string hme;
  std::string anonymousId;
  std::string label;
  bool active = true;
  std::string note;
};

// What one step answers instead of its normal answer. Steps: "validate",
// "list", "generate", "reserve", "deactivate", "reactivate".
struct ICloudFault {
  int status = 0;                       // non-zero: this status
  std::string body;                     // non-empty: this body (with the status, or 200)
  bool stall = false;                   // no answer until the client hangs up
  std::vector<std::string> setCookies;  // Set-Cookie headers added to the answer
  // The normal answer (the change made) but a body that is not JSON.
  bool brokenBody = false;
};

class ICloudPeer {
 public:
  static constexpr const char* kTokenCookie = "X-APPLE-WEBAUTH-TOKEN";

  ICloudPeer();
  ~ICloudPeer();
  ICloudPeer(const ICloudPeer&) = delete;
  ICloudPeer& operator=(const ICloudPeer&) = delete;

  int port() const { return port_; }
  // libcurl connect-to entries sending every host on port 443 to this peer.
  std::vector<std::string> ConnectTo() const;

  // The session a user would paste: the current token and one other cookie.
  std::string CookieText() const;
  std::string Token() const;
  // Each answer to a request with the current token sets a new one.
  void SetRotation(bool rotate);

  // The account the setup service describes.
  void SetIdentity(std::string appleId, std::string primaryEmail, std::string appleIdEmail,
                   std::string dsid);
  void SetServiceURL(std::string url);
  void SetAliases(std::vector<ICloudAlias> aliases);
  std::vector<ICloudAlias> Aliases() const;
  // The address the next generate answers (default "gen-<n>@icloud.com").
  void SetNextAddress(std::string address);

  void SetFault(const std::string& step, ICloudFault fault);
  void ClearFaults();

  std::vector<ICloudRequest> Requests() const;
  // The recorded requests of one step.
  std::vector<ICloudRequest> Requests(const std::string& step) const;
  void ClearRequests();

 private:
  void handle(const std::string& step, const httplib::Request& req, httplib::Response& res);
  // The step's normal answer; called with mu_ held.
  std::string answer(const std::string& step, const ICloudRequest& request, int& status);
  std::string rotate(const std::string& host);

  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<ICloudRequest> requests_;
  std::map<std::string, ICloudFault> faults_;
  std::string token_;
  int tokenSerial_ = 0;
  bool rotate_ = true;
  std::string appleId_ = "jane@icloud.com";
  std::string primaryEmail_ = "jane@icloud.com";
  std::string appleIdEmail_ = "jane@icloud.com";
  std::string dsid_ = "1234567890";
  std::string serviceURL_ = "https://p68-maildomainws.icloud.com:443";
  std::vector<ICloudAlias> aliases_;
  std::string nextAddress_;
  std::string pending_;
  int generated_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace quorvel::testsupport
