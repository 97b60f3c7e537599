/*
 * Simulates a mail relay's HTTP API in memory. Apart from the log endpoint, a request enters
 * handle, which classifies and records it, lets a scripted fault delay or answer it, and otherwise
 * hands it to route. Sign-in, refresh and revoke need no access token, while the account and
 * message operations demand a live one. A session is a grant keyed by its refresh token, so
 * removing the grant ends both of its tokens. Handlers and the test's calls share users, grants,
 * messages and faults under mu_, and helpers differ in whether they take it or expect it held.
 */
#include "support/relay_peer.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "core/uuid.h"
#include "support/test_ca.h"

namespace quorvel::testsupport {
namespace {

using nlohmann::json;

std::string lower(std::string text) {
  // Taking unsigned char keeps bytes above 127 valid for tolower, which is undefined for negative
  // values other than EOF.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

void answer(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// Errors share one shape, such as {"error":"not_found"}, so a client can tell reasons apart under
// the same status.
void refuse(httplib::Response& res, int status, const std::string& reason) {
  answer(res, status, {{"error", reason}});
}

// True when `body` is an object holding every key as a string.
bool hasStrings(const json& body, std::initializer_list<const char*> keys) {
  if (!body.is_object()) return false;
  return std::all_of(keys.begin(), keys.end(), [&body](const char* key) {
    // operator[] on a const object requires the key to exist, so contains has to come first.
    return body.contains(key) && body[key].is_string();
  });
}

// Tries exact paths first and then those below a message. A known path with another method is
// Unknown, which route answers with 404. PATCH /api/messages/7 is ReadState, POST
// /api/messages/7/reply is Reply, and DELETE /api/messages/7 is Unknown.
RelayOp classify(const std::string& method, const std::string& path) {
  static const std::string kMessages = "/api/messages";
  if (method == "POST" && path == "/api/auth/token") return RelayOp::SignIn;
  if (method == "POST" && path == "/api/auth/token/refresh") return RelayOp::Refresh;
  if (method == "POST" && path == "/api/auth/token/revoke") return RelayOp::Revoke;
  if (method == "GET" && path == "/api/desktop/accounts") return RelayOp::Catalogue;
  if (method == "POST" && path == "/api/desktop/credentials") return RelayOp::Credentials;
  if (path == kMessages) {
    if (method == "GET") return RelayOp::Page;
    if (method == "POST") return RelayOp::Send;
    return RelayOp::Unknown;
  }
  // The added slash keeps a longer name such as /api/messagesX from counting as a message path.
  if (path.rfind(kMessages + "/", 0) != 0) return RelayOp::Unknown;
  std::string rest = path.substr(kMessages.size() + 1);
  std::size_t slash = rest.find('/');
  if (slash == std::string::npos) {
    if (method == "GET") return RelayOp::Detail;
    if (method == "PATCH") return RelayOp::ReadState;
    return RelayOp::Unknown;
  }
  std::string tail = rest.substr(slash);
  if (method == "POST" && tail == "/reply") return RelayOp::Reply;
  // 13 is the length of "/attachments/". The file id after it must not be empty or contain a
  // slash: /attachments/f1 matches, while /attachments/ and /attachments/f1/x do not.
  if (method == "GET" && tail.rfind("/attachments/", 0) == 0 && tail.size() > 13 &&
      tail.find('/', 13) == std::string::npos) {
    return RelayOp::Attachment;
  }
  return RelayOp::Unknown;
}

// The path segments after "/api/messages/".
std::vector<std::string> messageSegments(const std::string& path) {
  // The path must begin with the prefix, which classify has established for the operations that
  // get here. Empty segments are kept, so there is at least one and index 0 is valid. An
  // Attachment path has three: 7/attachments/f1 gives 7, attachments and f1.
  std::vector<std::string> out;
  std::string rest = path.substr(std::string("/api/messages/").size());
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = rest.find('/', start);
    if (end == std::string::npos) end = rest.size();
    out.push_back(rest.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string token(const std::string& prefix) {
  // One UUID without its dashes has 32 characters, so two are joined to fill the 40 after the
  // prefix.
  std::string random = NewUUID() + NewUUID();
  random.erase(std::remove(random.begin(), random.end(), '-'), random.end());
  return prefix + random.substr(0, 40);
}

// The view of an account without its secrets. credential builds on it, so a field added here
// appears in both the catalogue and the credentials answer.
json candidate(const RelayAccount& account) {
  return {{"id", account.id},     {"provider", account.provider}, {"email", account.email},
          {"name", account.name}, {"ready", account.ready},       {"note", account.note}};
}

json credential(const RelayAccount& account) {
  json out = candidate(account);
  out["secret"] = account.secret;
  out["clientId"] = account.clientId;
  out["authority"] = account.authority;
  out["refreshToken"] = account.refreshToken;
  out["icloudHost"] = account.icloudHost;
  out["appleId"] = account.appleId;
  out["cookies"] = account.cookies;
  return out;
}

// A missing key, a value that is not a string and a parent that is not an object all read as an
// empty string, so callers need no checks of their own.
std::string str(const json& value, const char* key) {
  auto it = value.find(key);
  return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string RelayRequest::Header(const std::string& name) const {
  // An absent header and an empty one look the same to the caller.
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

nlohmann::json RelayRequest::Json() const {
  // The last argument turns exceptions off. A body that does not parse comes back as null, which
  // hasStrings rejects because it is not an object, so the handlers answer 400 without a try
  // block.
  json value = json::parse(body, nullptr, false);
  return value.is_discarded() ? json() : value;
}

json ToJson(const RelayMessage& message, bool detail) {
  json out = {{"id", message.id},
              {"mailboxAddress", message.mailboxAddress},
              {"senderName", message.senderName},
              {"senderAddress", message.senderAddress},
              {"subject", message.subject},
              {"preview", message.preview},
              {"date", message.date},
              {"isRead", message.isRead},
              {"isStarred", message.isStarred},
              {"attachmentCount", message.attachments.size()},
              {"messageId", message.messageId},
              {"replyTo", message.replyTo},
              {"references", message.references}};
  // The short form serves page. It carries the attachment count but leaves the bodies and the file
  // list to the detail answer.
  if (!detail) return out;
  out["text"] = message.text;
  out["html"] = message.html;
  json files = json::array();
  for (const RelayFile& file : message.attachments) {
    // A size of zero or more is announced as it stands, so a test can report one that differs from
    // the content; a negative size gives the real byte count.
    files.push_back(
        {{"id", file.id},
         {"filename", file.filename},
         {"contentType", file.contentType},
         {"size", file.size >= 0 ? file.size : static_cast<std::int64_t>(file.bytes.size())}});
  }
  out["attachments"] = files;
  return out;
}

RelayAccount RelayAccountFromJson(const json& value) {
  RelayAccount a;
  a.id = str(value, "id");
  a.provider = str(value, "provider");
  a.email = str(value, "email");
  a.name = str(value, "name");
  // An account without this key counts as ready. Unlike str, value throws when the key holds
  // another type or the parent is not an object.
  a.ready = value.value("ready", true);
  a.note = str(value, "note");
  a.secret = str(value, "secret");
  a.clientId = str(value, "clientId");
  a.authority = str(value, "authority");
  a.refreshToken = str(value, "refreshToken");
  a.icloudHost = str(value, "icloudHost");
  a.appleId = str(value, "appleId");
  // The map conversion throws if a cookie's value is not a string.
  if (value.contains("cookies") && value["cookies"].is_object()) {
    a.cookies = value["cookies"].get<std::map<std::string, std::string>>();
  }
  return a;
}

RelayMessage RelayMessageFromJson(const json& value) {
  RelayMessage m;
  m.id = str(value, "id");
  m.mailboxAddress = str(value, "mailboxAddress");
  m.senderName = str(value, "senderName");
  m.senderAddress = str(value, "senderAddress");
  m.subject = str(value, "subject");
  m.preview = str(value, "preview");
  m.date = value.value("date", std::int64_t{0});
  m.isRead = value.value("isRead", false);
  m.isStarred = value.value("isStarred", false);
  m.text = str(value, "text");
  m.html = str(value, "html");
  m.messageId = str(value, "messageId");
  m.replyTo = str(value, "replyTo");
  m.references = str(value, "references");
  if (value.contains("attachments") && value["attachments"].is_array()) {
    for (const json& f : value["attachments"]) {
      RelayFile file;
      file.id = str(f, "id");
      file.filename = str(f, "filename");
      // Assigned only when present, so a missing key leaves the type that RelayFile starts with.
      if (f.contains("contentType")) file.contentType = str(f, "contentType");
      file.bytes = str(f, "bytes");
      m.attachments.push_back(std::move(file));
    }
  }
  return m;
}

RelayPeer::RelayPeer(RelayPeerOptions options) : options_(std::move(options)) {
  if (options_.tls) {
    const TestCA& ca = SharedTestCA();
    server_ = std::make_unique<httplib::SSLServer>(ca.certFile.c_str(), ca.keyFile.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  if (!server_->is_valid()) throw std::runtime_error("relay peer could not be set up");
  // One handler takes every path for the five methods below, so an unknown path is still
  // classified and recorded and gets the peer's own JSON 404.
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Patch(".*", handler);
  server_->Put(".*", handler);
  server_->Delete(".*", handler);
  // Binding before the thread starts fixes the port before any request arrives; the loop below
  // then holds the constructor until the server is running.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("relay peer could not bind");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

RelayPeer::~RelayPeer() {
  // Set before stop so that a handler waiting in a fault's stall gives up and lets the server
  // thread finish.
  stopping_ = true;
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string RelayPeer::Origin() const {
  return std::string(options_.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string RelayPeer::AddUser(const std::string& email, const std::string& password,
                               const std::string& mfaCode) {
  std::lock_guard lock(mu_);
  // An empty mfaCode turns the second factor off, as signIn and credentials skip their check for
  // it.
  users_.push_back({NewUUID(), email, password, mfaCode});
  return users_.back().id;
}

void RelayPeer::AddAccount(RelayAccount account) {
  std::lock_guard lock(mu_);
  accounts_.push_back(std::move(account));
}

std::string RelayPeer::AddMessage(RelayMessage message) {
  // A given id is kept without a check for duplicates, and lookups stop at the first match.
  // Messages stay in the order added, which is also the order of page.
  if (message.id.empty()) message.id = NewUUID();
  std::lock_guard lock(mu_);
  messages_.push_back(std::move(message));
  return messages_.back().id;
}

void RelayPeer::SetExpiresIn(std::int64_t seconds) {
  std::lock_guard lock(mu_);
  // Applies to sessions issued from now on, as each grant stores its own deadline. With 0, a new
  // access token is expired from the start while its refresh token still works.
  options_.expiresIn = seconds;
}

void RelayPeer::SetSendStatus(std::string status) {
  std::lock_guard lock(mu_);
  // Repeated sends report it too, since send reads the current status even when it answers with an
  // earlier message's id.
  sendStatus_ = std::move(status);
}

void RelayPeer::SetFault(RelayOp op, RelayFault fault) {
  std::lock_guard lock(mu_);
  // Replaces an earlier fault for the same operation together with its remaining count.
  faults_[op] = std::move(fault);
}

void RelayPeer::ClearFaults() {
  std::lock_guard lock(mu_);
  faults_.clear();
}

std::vector<RelayRequest> RelayPeer::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<RelayRequest> RelayPeer::Requests(RelayOp op) const {
  std::lock_guard lock(mu_);
  std::vector<RelayRequest> out;
  std::copy_if(requests_.begin(), requests_.end(), std::back_inserter(out),
               [op](const RelayRequest& r) { return r.op == op; });
  return out;
}

std::optional<RelayMessage> RelayPeer::Message(const std::string& id) const {
  std::lock_guard lock(mu_);
  for (const RelayMessage& m : messages_) {
    // Returns a copy, which does not follow later changes such as a new read state.
    if (m.id == id) return m;
  }
  return std::nullopt;
}

std::vector<RelaySent> RelayPeer::Sent() const {
  std::lock_guard lock(mu_);
  return sent_;
}

std::vector<std::string> RelayPeer::LiveRefreshTokens() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  // A token is live until it is exchanged or revoked. The access token's expiry plays no part, so
  // a session whose access has run out is still listed.
  for (const auto& [refreshToken, grant] : grants_) out.push_back(refreshToken);
  return out;
}

std::vector<std::string> RelayPeer::RevokedTokens() const {
  std::lock_guard lock(mu_);
  return revoked_;
}

// Opens a session without a request, so nothing is recorded and no fault applies. The email must
// match exactly here, whereas signIn ignores case.
nlohmann::json RelayPeer::IssueSession(const std::string& email) {
  std::lock_guard lock(mu_);
  for (const User& user : users_) {
    if (user.email == email) return issue(user);
  }
  throw std::invalid_argument("relay peer has no such user");
}

void RelayPeer::handle(const httplib::Request& req, httplib::Response& res) {
  // Answered before anything is recorded or faulted, so reading the log neither adds to it nor
  // uses up a fault.
  if (req.method == "GET" && req.path == "/peer/requests") {
    json list = json::array();
    for (const RelayRequest& r : Requests()) {
      json headers = json::object();
      // Lower-case names give the reader one spelling to look for; a repeated header keeps its
      // last value.
      for (const auto& [name, value] : r.headers) headers[lower(name)] = value;
      list.push_back(
          {{"method", r.method}, {"target", r.target}, {"headers", headers}, {"body", r.body}});
    }
    answer(res, 200, list);
    return;
  }
  RelayRequest request;
  request.op = classify(req.method, req.path);
  request.method = req.method;
  request.path = req.path;
  request.target = req.target;
  // A parameter given twice keeps its last value.
  for (const auto& [name, value] : req.params) request.query[name] = value;
  request.headers = req.headers;
  request.body = req.body;
  {
    // Recorded before the fault is applied, so a request that a fault answers or delays is already
    // visible to the test. The block ends the lock because applyFault and route take it
    // themselves.
    std::lock_guard lock(mu_);
    requests_.push_back(request);
  }
  if (applyFault(request.op, res)) return;
  route(request.op, request, res);
}

// True means the answer is written. With neither status nor body set, a fault only delays: after
// the stall it returns false and route gives the normal answer.
bool RelayPeer::applyFault(RelayOp op, httplib::Response& res) {
  RelayFault fault;
  {
    std::lock_guard lock(mu_);
    auto it = faults_.find(op);
    if (it == faults_.end()) return false;
    // Copied before the erase below can destroy the entry, and so that the stall can run without
    // the lock.
    fault = it->second;
    // Only a positive count runs down: 2 covers the next two requests of this operation and then
    // removes the fault, while 0 or less stays until it is cleared or replaced.
    if (it->second.times > 0 && --it->second.times == 0) faults_.erase(it);
  }
  auto until = std::chrono::steady_clock::now() + fault.stall;
  // mu_ is free here, so other requests go on during the stall, and the stop flag cuts it short
  // when the peer is destroyed.
  while (!stopping_ && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (fault.status == 0 && !fault.body) return false;
  // A body alone is sent with 200, and a status alone gets the default error body. Since the body
  // is optional, a test can also set an empty one on purpose.
  res.status = fault.status == 0 ? 200 : fault.status;
  // A redirect needs a target. The default path is Unknown to classify, so a client that follows
  // it back to this peer shows up in the log as such.
  if (res.status >= 300 && res.status < 400) {
    res.set_header("Location", fault.location.empty() ? "/elsewhere" : fault.location);
  }
  res.set_content(fault.body.value_or(R"({"error":"fault"})"), "application/json");
  return true;
}

// Called with mu_ held. Each call adds a grant under a fresh refresh token, so one user can hold
// several sessions side by side.
nlohmann::json RelayPeer::issue(const User& user) {
  Grant grant{user.id, token(options_.accessPrefix),
              std::chrono::steady_clock::now() + std::chrono::seconds(options_.expiresIn)};
  std::string refreshToken = token(options_.refreshPrefix);
  json out = {{"accessToken", grant.accessToken},
              {"refreshToken", refreshToken},
              {"expiresIn", options_.expiresIn},
              {"tokenType", "Bearer"},
              {"user", {{"id", user.id}, {"email", user.email}}}};
  // Moved in last, because the answer above still reads the access token from the grant.
  grants_[refreshToken] = std::move(grant);
  return out;
}

// The user whose live access token the request carries, or null. Called with mu_ held.
const RelayPeer::User* RelayPeer::bearer(const RelayRequest& request) const {
  std::string header = request.Header("Authorization");
  if (header.rfind("Bearer ", 0) != 0) return nullptr;
  std::string accessToken = header.substr(7);
  auto now = std::chrono::steady_clock::now();
  for (const auto& [refreshToken, grant] : grants_) {
    // An expired grant is passed over but not removed, since its refresh token can still be
    // exchanged.
    if (grant.accessToken != accessToken || grant.accessExpiry <= now) continue;
    for (const User& user : users_) {
      // The pointer leads into users_, so it may be followed only while mu_ stays held.
      if (user.id == grant.userId) return &user;
    }
  }
  return nullptr;
}

void RelayPeer::route(RelayOp op, const RelayRequest& request, httplib::Response& res) {
  switch (op) {
    case RelayOp::SignIn:
      return signIn(request, res);
    case RelayOp::Refresh:
      return refresh(request, res);
    case RelayOp::Revoke: {
      json body = request.Json();
      if (!hasStrings(body, {"refreshToken"})) return refuse(res, 400, "bad_request");
      std::lock_guard lock(mu_);
      revoked_.push_back(body["refreshToken"].get<std::string>());
      // Erasing the grant also ends its access token, because bearer searches the grants. An
      // unknown token is recorded and answered with 200 all the same.
      grants_.erase(revoked_.back());
      return answer(res, 200, json::object());
    }
    // Handled before the bearer check, so an unknown path gives 404 even without a token.
    case RelayOp::Unknown:
      return refuse(res, 404, "not_found");
    default:
      break;
  }
  std::unique_lock lock(mu_);
  if (bearer(request) == nullptr) return refuse(res, 401, "unauthorized");
  // Given up again because credentials, page and send take mu_ themselves.
  lock.unlock();
  switch (op) {
    case RelayOp::Catalogue: {
      json list = json::array();
      std::lock_guard held(mu_);
      for (const RelayAccount& account : accounts_) list.push_back(candidate(account));
      return answer(res, 200, {{"accounts", list}});
    }
    case RelayOp::Credentials:
      return credentials(request, res);
    case RelayOp::Page:
      return page(request, res);
    case RelayOp::Send:
      return send(request, "", res);
    default:
      break;
  }
  // The operations left all concern one message, so an unknown id gives 404 before any body is
  // looked at.
  std::vector<std::string> segments = messageSegments(request.path);
  // Held for as long as the iterator found below is in use.
  std::unique_lock held(mu_);
  auto message = std::find_if(messages_.begin(), messages_.end(),
                              [&](const RelayMessage& m) { return m.id == segments[0]; });
  if (message == messages_.end()) return refuse(res, 404, "not_found");
  switch (op) {
    case RelayOp::Detail:
      return answer(res, 200, {{"message", ToJson(*message, true)}});
    case RelayOp::ReadState: {
      json body = request.Json();
      // The flag must be a JSON boolean: 1 or "true" is refused with 400 and leaves the message
      // unchanged.
      if (!body.is_object() || !body.contains("isRead") || !body["isRead"].is_boolean()) {
        return refuse(res, 400, "bad_request");
      }
      message->isRead = body["isRead"].get<bool>();
      return answer(res, 200, {{"ok", true}});
    }
    case RelayOp::Attachment:
      for (const RelayFile& file : message->attachments) {
        // Index 2 exists because classify accepts an attachment path only with a file id at its
        // end.
        if (file.id == segments[2]) {
          res.status = 200;
          // The stored bytes go out whole, whatever size ToJson announced for the file.
          res.set_content(file.bytes, file.contentType);
          return;
        }
      }
      return refuse(res, 404, "not_found");
    case RelayOp::Reply: {
      // Copied while the lock still protects the message; send then takes mu_ itself, so it has to
      // be free.
      std::string id = message->id;
      held.unlock();
      return send(request, id, res);
    }
    default:
      return refuse(res, 404, "not_found");
  }
}

void RelayPeer::signIn(const RelayRequest& request, httplib::Response& res) {
  json body = request.Json();
  // The fields must be present as strings but may be empty, so a client without a code sends
  // mfaCode as an empty string.
  if (!hasStrings(body, {"client", "deviceName", "email", "password", "mfaCode"})) {
    return refuse(res, 400, "bad_request");
  }
  std::lock_guard lock(mu_);
  for (const User& user : users_) {
    if (lower(user.email) != lower(body["email"].get<std::string>())) continue;
    // Leads to the same answer as an unknown email, so the client cannot tell which of the two was
    // wrong.
    if (user.password != body["password"].get<std::string>()) break;
    // Looked at only after the password has matched. A missing code and a wrong one get the same
    // reason.
    if (!user.mfaCode.empty() && user.mfaCode != body["mfaCode"].get<std::string>()) {
      return refuse(res, 401, "mfa_required");
    }
    return answer(res, 200, issue(user));
  }
  refuse(res, 401, "invalid_credentials");
}

void RelayPeer::refresh(const RelayRequest& request, httplib::Response& res) {
  json body = request.Json();
  if (!hasStrings(body, {"refreshToken"})) return refuse(res, 400, "bad_request");
  std::lock_guard lock(mu_);
  auto grant = grants_.find(body["refreshToken"].get<std::string>());
  if (grant == grants_.end()) return refuse(res, 401, "invalid_grant");
  // Copied first, as the erase destroys the grant. A refresh token works once: sending it again
  // gives invalid_grant, and the access token issued with it ends too. An expired access token
  // does not prevent the exchange.
  std::string userId = grant->second.userId;
  grants_.erase(grant);
  for (const User& user : users_) {
    if (user.id == userId) return answer(res, 200, issue(user));
  }
  refuse(res, 401, "invalid_grant");
}

void RelayPeer::credentials(const RelayRequest& request, httplib::Response& res) {
  json body = request.Json();
  if (!hasStrings(body, {"password", "mfaCode"}) || !body.contains("accounts") ||
      !body["accounts"].is_array()) {
    return refuse(res, 400, "bad_request");
  }
  std::lock_guard lock(mu_);
  // Looked up afresh because route let go of mu_ after its own check, and the session may have
  // expired or been revoked since.
  const User* user = bearer(request);
  if (user == nullptr || user->password != body["password"].get<std::string>()) {
    return refuse(res, 401, "invalid_credentials");
  }
  // A missing or wrong code is 403 here, while signIn answers 401 for it.
  if (!user->mfaCode.empty() && user->mfaCode != body["mfaCode"].get<std::string>()) {
    return refuse(res, 403, "mfa_required");
  }
  json list = json::array();
  for (const json& selection : body["accounts"]) {
    std::string id = str(selection, "id"), provider = str(selection, "provider");
    for (const RelayAccount& account : accounts_) {
      // Both id and provider must match. A selection that fits no account is left out without an
      // error, and the list follows the order of the selections.
      if (account.id == id && account.provider == provider) list.push_back(credential(account));
    }
  }
  answer(res, 200, {{"accounts", list}});
}

void RelayPeer::page(const RelayRequest& request, httplib::Response& res) {
  auto param = [&request](const char* key) {
    auto it = request.query.find(key);
    return it == request.query.end() ? std::string() : it->second;
  };
  std::string mailbox = param("mailbox"), cursor = param("cursor");
  int limit = 0;
  // A missing, non-numeric or overflowing limit makes stoi throw and becomes 0, which the range
  // check below refuses.
  try {
    limit = std::stoi(param("limit"));
  } catch (const std::exception&) {
    limit = 0;
  }
  std::size_t offset = 0;
  if (!cursor.empty()) {
    // A cursor is the letter p and 1 to 11 digits: p40 skips 40 messages. The length cap keeps
    // stoul in range where unsigned long has 64 bits. The lone p is tested separately because
    // all_of is true for an empty range.
    if (cursor[0] != 'p' || cursor.size() > 12 ||
        !std::all_of(cursor.begin() + 1, cursor.end(),
                     [](char c) { return c >= '0' && c <= '9'; }) ||
        cursor.size() == 1) {
      return refuse(res, 400, "bad_cursor");
    }
    offset = std::stoul(cursor.substr(1));
  }
  if (mailbox.empty() || param("folder") != "inbox" || limit < 1 || limit > 100) {
    return refuse(res, 400, "bad_request");
  }
  std::lock_guard lock(mu_);
  // Pointers suffice because mu_ is held until the answer has been built from them.
  std::vector<const RelayMessage*> box;
  for (const RelayMessage& m : messages_) {
    if (lower(m.mailboxAddress) == lower(mailbox)) box.push_back(&m);
  }
  json list = json::array();
  // Clamping both ends makes an offset past the end an empty page. With 5 messages, cursor p4 and
  // limit 2, end is min(5, 6) = 5, so one message is listed and hasMore is false.
  std::size_t end = std::min(box.size(), offset + static_cast<std::size_t>(limit));
  for (std::size_t i = std::min(offset, box.size()); i < end; ++i) {
    list.push_back(ToJson(*box[i], false));
  }
  // Keeps the cursor from moving backwards: with 5 messages, p9 yields p9 again, not p5. A cursor
  // is sent on the last page too, and since new messages are appended, a later request with it
  // picks them up.
  std::size_t next = std::max(offset, end);
  answer(res, 200,
         {{"messages", list},
          {"page", {{"hasMore", end < box.size()}, {"nextCursor", "p" + std::to_string(next)}}}});
}

// Serves both Send, with an empty replyToId, and Reply, with the id of the message being answered.
// Takes mu_ itself. The mail goes to sent_ alone, so it does not appear in page.
void RelayPeer::send(const RelayRequest& request, const std::string& replyToId,
                     httplib::Response& res) {
  json body = request.Json();
  if (!hasStrings(body, {"mailboxAddress", "to", "subject", "text", "idempotencyKey"})) {
    return refuse(res, 400, "bad_request");
  }
  std::lock_guard lock(mu_);
  RelaySent sent{NewUUID(),
                 replyToId,
                 body["mailboxAddress"].get<std::string>(),
                 body["to"].get<std::string>(),
                 body["subject"].get<std::string>(),
                 body["text"].get<std::string>(),
                 body["idempotencyKey"].get<std::string>()};
  for (const RelaySent& earlier : sent_) {
    // A repeated key gets the first message's id and stores nothing, even if the other fields
    // differ, so a retried send counts once. An empty key turns this off, and each such call
    // stores a new entry.
    if (!sent.idempotencyKey.empty() && earlier.idempotencyKey == sent.idempotencyKey) {
      return answer(res, 200, {{"message", {{"id", earlier.id}, {"status", sendStatus_}}}});
    }
  }
  sent_.push_back(sent);
  answer(res, 200, {{"message", {{"id", sent.id}, {"status", sendStatus_}}}});
}

}  // namespace quorvel::testsupport
