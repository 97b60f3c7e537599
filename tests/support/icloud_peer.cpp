/*
 * Simulates a cookie-authenticated alias web service on one loopback TLS listener. The six routes
 * feed handle, which records the request, applies a scripted fault, checks the host and the
 * session token, and then has answer build the JSON and change the alias list. With rotation on, a
 * request that passes the token check also replaces the token, so a client must send back the
 * cookie from its latest answer. Server threads and the test's setters share this state through
 * one mutex, while the stop flag is atomic.
 */
#include "support/icloud_peer.h"

#include <cctype>
#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "support/test_ca.h"

namespace quorvel::testsupport {
namespace {

// Splits at semicolons and then at the first equals sign, so a value may itself contain '='.
// Pieces without '=' are dropped and a repeated name keeps its last value: A="x=1"; B=2 gives A
// the value x=1 and B the value 2.
std::map<std::string, std::string> CookiesOf(const std::string& header) {
  std::map<std::string, std::string> cookies;
  std::size_t start = 0;
  // The bound is inclusive because a header ending in ';' leaves start equal to the size; find and
  // substr accept that and yield one last empty piece.
  while (start <= header.size()) {
    std::size_t end = header.find(';', start);
    std::string part =
        header.substr(start, end == std::string::npos ? std::string::npos : end - start);
    while (!part.empty() && part.front() == ' ') part.erase(0, 1);
    if (auto eq = part.find('='); eq != std::string::npos) {
      std::string value = part.substr(eq + 1);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      cookies[part.substr(0, eq)] = value;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return cookies;
}

// "setup.icloud.com" → "icloud.com": the region a host belongs to.
std::string RegionOf(const std::string& host) {
  // Cuts at the first dot, so setup.icloud.com and p68-maildomainws.icloud.com share one region,
  // and a name without a dot is its own region.
  auto dot = host.find('.');
  return dot == std::string::npos ? host : host.substr(dot + 1);
}

// Keeps what lies between the scheme separator and the next colon or slash, which drops port and
// path. Text without a scheme gives an empty string, so callers holding a bare Host header put one
// in front.
std::string HostOf(const std::string& url) {
  auto start = url.find("://");
  if (start == std::string::npos) return {};
  std::string rest = url.substr(start + 3);
  return rest.substr(0, rest.find_first_of(":/"));
}

}  // namespace

ICloudPeer::ICloudPeer() {
  const TestCA& ca = SharedTestCA();
  server_ = std::make_unique<httplib::SSLServer>(ca.certFile.c_str(), ca.keyFile.c_str());
  if (!server_->is_valid()) throw std::runtime_error("iCloud peer could not be set up");
  token_ = "token-0";
  // The step is captured by value because the handlers outlive this constructor.
  auto route = [this](std::string step) {
    return [this, step](const httplib::Request& req, httplib::Response& res) {
      handle(step, req, res);
    };
  };
  server_->Post("/setup/ws/1/validate", route("validate"));
  server_->Get("/v2/hme/list", route("list"));
  server_->Post("/v1/hme/generate", route("generate"));
  server_->Post("/v1/hme/reserve", route("reserve"));
  server_->Post("/v1/hme/deactivate", route("deactivate"));
  server_->Post("/v1/hme/reactivate", route("reactivate"));
  // httplib also runs this for error answers that the routes set themselves. Those paths are left
  // out here because handle has already recorded them.
  server_->set_error_handler([this](const httplib::Request& req, httplib::Response&) {
    std::lock_guard lock(mu_);
    if (req.path.rfind("/setup/", 0) != 0 && req.path.rfind("/v", 0) != 0) {
      requests_.push_back({req.method,
                           HostOf("https://" + req.get_header_value("Host")),
                           req.path,
                           {},
                           req.headers,
                           req.body,
                           {}});
    }
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("iCloud peer could not bind");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ICloudPeer::~ICloudPeer() {
  // Set before stop, because a stalled handler loops on this flag and the join below waits for it
  // to return.
  stopping_ = true;
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::vector<std::string> ICloudPeer::ConnectTo() const {
  // The empty first field matches any host. A connect-to entry changes only where the socket goes,
  // so TLS and the Host header still carry the name from the URL, which handle checks.
  return {":443:127.0.0.1:" + std::to_string(port_)};
}

std::string ICloudPeer::CookieText() const {
  std::lock_guard lock(mu_);
  // The token is quoted here and in rotate; CookiesOf strips the quotes, so handle compares bare
  // values.
  return std::string(kTokenCookie) + "=\"" + token_ + "\"; X-APPLE-DS-WEB-SESSION-TOKEN=ds-1";
}

std::string ICloudPeer::Token() const {
  std::lock_guard lock(mu_);
  return token_;
}

void ICloudPeer::SetRotation(bool rotate) {
  std::lock_guard lock(mu_);
  rotate_ = rotate;
}

void ICloudPeer::SetIdentity(std::string appleId, std::string primaryEmail,
                             std::string appleIdEmail, std::string dsid) {
  std::lock_guard lock(mu_);
  appleId_ = std::move(appleId);
  primaryEmail_ = std::move(primaryEmail);
  appleIdEmail_ = std::move(appleIdEmail);
  dsid_ = std::move(dsid);
}

void ICloudPeer::SetServiceURL(std::string url) {
  std::lock_guard lock(mu_);
  serviceURL_ = std::move(url);
}

void ICloudPeer::SetAliases(std::vector<ICloudAlias> aliases) {
  std::lock_guard lock(mu_);
  aliases_ = std::move(aliases);
}

std::vector<ICloudAlias> ICloudPeer::Aliases() const {
  std::lock_guard lock(mu_);
  return aliases_;
}

void ICloudPeer::SetNextAddress(std::string address) {
  std::lock_guard lock(mu_);
  nextAddress_ = std::move(address);
}

void ICloudPeer::SetFault(const std::string& step, ICloudFault fault) {
  std::lock_guard lock(mu_);
  faults_[step] = std::move(fault);
}

void ICloudPeer::ClearFaults() {
  std::lock_guard lock(mu_);
  faults_.clear();
}

std::vector<ICloudRequest> ICloudPeer::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<ICloudRequest> ICloudPeer::Requests(const std::string& step) const {
  const std::string path = step == "validate" ? "/setup/ws/1/validate"
                           : step == "list"   ? "/v2/hme/list"
                                              : "/v1/hme/" + step;
  std::vector<ICloudRequest> found;
  // Filters the copy made by the other overload, so mu_ is not held during the loop.
  for (auto& request : Requests()) {
    if (request.path == path) found.push_back(request);
  }
  return found;
}

void ICloudPeer::ClearRequests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

// Called with mu_ held. The previous token stops working at once, since handle compares with
// token_ alone. The cookie's domain is the region, so one set by the setup host is also sent to
// the alias host.
std::string ICloudPeer::rotate(const std::string& host) {
  token_ = "token-" + std::to_string(++tokenSerial_);
  return std::string(kTokenCookie) + "=\"" + token_ + "\"; Domain=." + RegionOf(host) +
         "; Path=/; Secure; HttpOnly";
}

void ICloudPeer::handle(const std::string& step, const httplib::Request& req,
                        httplib::Response& res) {
  ICloudRequest request{
      req.method, HostOf("https://" + req.get_header_value("Host")), req.path, {}, req.headers,
      req.body,   CookiesOf(req.get_header_value("Cookie"))};
  if (auto q = req.target.find('?'); q != std::string::npos)
    request.query = req.target.substr(q + 1);
  // Held through answer and rotate, so checking the token and replacing it are one step: of two
  // requests with the same token, only the first passes while rotation is on.
  std::unique_lock lock(mu_);
  requests_.push_back(request);
  ICloudFault fault;
  if (auto found = faults_.find(step); found != faults_.end()) fault = found->second;
  if (fault.stall) {
    // Released first, or other requests and the test's own calls would block as long as this one
    // stalls. The wait ends when the destructor sets stopping_.
    lock.unlock();
    while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return;
  }
  // Added ahead of the replacement below so that fault answers carry them too. set_header appends,
  // so several cookies can stand side by side with the one from rotate.
  for (const auto& cookie : fault.setCookies) res.set_header("Set-Cookie", cookie);
  // Returns before the token check and answer, so the aliases, the pending address and the token
  // stay as they were.
  if (fault.status != 0 || !fault.body.empty()) {
    res.status = fault.status != 0 ? fault.status : 200;
    res.set_content(fault.body.empty() ? R"({"success":false})" : fault.body, "application/json");
    return;
  }
  // validate belongs on the setup host and the other steps on the host of serviceURL_, so a client
  // that ignores the URL from validate's answer meets a 404.
  const bool setupHost = request.host == "setup." + RegionOf(request.host);
  if ((step == "validate") != setupHost ||
      (step != "validate" && request.host != HostOf(serviceURL_))) {
    res.status = 404;
    return;
  }
  auto token = request.cookies.find(kTokenCookie);
  if (token == request.cookies.end() || token->second != token_) {
    res.status = 421;
    res.set_content(R"({"success":false,"error":"Misdirected"})", "application/json");
    return;
  }
  int status = 200;
  std::string body = answer(step, request, status);
  // Depends on the accepted token alone, so a 400 or a success:false answer rotates it too.
  if (rotate_) res.set_header("Set-Cookie", rotate(request.host));
  res.status = status;
  // A broken body is swapped in last, when the alias change and the rotation have already
  // happened.
  res.set_content(fault.brokenBody ? std::string("{\"success\":tru") : body, "application/json");
}

std::string ICloudPeer::answer(const std::string& step, const ICloudRequest& request, int& status) {
  // An empty body counts as an empty object, so the lookups with defaults below work on it.
  nlohmann::json in = nlohmann::json::object();
  if (!request.body.empty()) {
    try {
      in = nlohmann::json::parse(request.body);
    } catch (const nlohmann::json::exception&) {
      status = 400;
      return R"({"success":false})";
    }
  }
  if (step == "validate") {
    nlohmann::json dsid = dsid_;
    // An id of at most 18 digits goes out as a JSON number, which stoull can hold without
    // overflow; the default 1234567890 is one. An empty, lettered or longer id stays a string.
    if (!dsid_.empty() && dsid_.find_first_not_of("0123456789") == std::string::npos &&
        dsid_.size() < 19) {
      dsid = std::stoull(dsid_);
    }
    return nlohmann::json{
        {"webservices", {{"premiummailsettings", {{"url", serviceURL_}, {"status", "active"}}}}},
        {"dsInfo",
         {{"dsid", dsid},
          {"appleId", appleId_},
          {"primaryEmail", primaryEmail_},
          {"appleIdEmail", appleIdEmail_}}}}
        .dump();
  }
  if (step == "list") {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& alias : aliases_) {
      list.push_back({{"hme", alias.hme},
                      {"anonymousId", alias.anonymousId},
                      {"label", alias.label},
                      {"note", alias.note},
                      {"isActive", alias.active}});
    }
    return nlohmann::json{{"success", true}, {"result", {{"hmeEmails", list}}}}.dump();
  }
  if (step == "generate") {
    std::string address =
        nextAddress_.empty() ? "gen-" + std::to_string(++generated_) + "@icloud.com" : nextAddress_;
    // A set address serves one generate. The counter advances only when none was set, so the first
    // default is gen-1.
    nextAddress_.clear();
    // Reserved as the client reads it: trimmed and in lower case.
    pending_ = address;
    // For an address of spaces alone the search gives npos, which empties the string; npos + 1
    // then wraps to 0 and the second erase finds nothing to remove.
    pending_.erase(0, pending_.find_first_not_of(' '));
    pending_.erase(pending_.find_last_not_of(' ') + 1);
    for (char& c : pending_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return nlohmann::json{{"success", true}, {"result", {{"hme", address}}}}.dump();
  }
  if (step == "reserve") {
    // Only the latest generated address can be reserved. A refused attempt leaves it pending, so
    // the client can try again.
    if (pending_.empty() || in.value("hme", "") != pending_) return R"({"success":false})";
    ICloudAlias alias{pending_, "alias-" + std::to_string(aliases_.size() + 1),
                      in.value("label", ""), true, in.value("note", "")};
    aliases_.push_back(alias);
    pending_.clear();
    return nlohmann::json{
        {"success", true},
        {"result", {{"hme", {{"hme", alias.hme}, {"anonymousId", alias.anonymousId}}}}}}
        .dump();
  }
  // What remains is deactivate and reactivate, which differ in the flag they write. Repeating one
  // succeeds again, and an unknown id is refused with status 200.
  const std::string id = in.value("anonymousId", "");
  for (auto& alias : aliases_) {
    if (alias.anonymousId == id) {
      alias.active = step == "reactivate";
      return R"({"success":true})";
    }
  }
  return R"({"success":false})";
}

}  // namespace quorvel::testsupport
