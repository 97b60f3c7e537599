// A loopback relay instance for the relay client's tests: every operation of
// the desktop JSON API (sign-in with password and second factor, rotating
// prefixed device tokens, refresh, revoke, the account catalogue and its
// credentials, cursor pages of messages, detail, read state, attachment bytes,
// send and reply with idempotency keys) over TLS with the shared test CA.
// Tests seed users, accounts and messages, read back every request, and set
// faults per operation (a status, a body, a stall, a redirect).
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::testsupport {

// The operations of the API, as faults and recorded requests name them.
enum class RelayOp {
  SignIn,       // POST /api/auth/token
  Refresh,      // POST /api/auth/token/refresh
  Revoke,       // POST /api/auth/token/revoke
  Catalogue,    // GET /api/desktop/accounts
  Credentials,  // POST /api/desktop/credentials
  Page,         // GET /api/messages?...
  Detail,       // GET /api/messages/{id}
  ReadState,    // PATCH /api/messages/{id}
  Attachment,   // GET /api/messages/{id}/attachments/{attachment}
  Send,         // POST /api/messages
  Reply,        // POST /api/messages/{id}/reply
  Unknown,      // anything else (answered 404)
};

struct RelayPeerOptions {
  std::string accessPrefix = "qvdat_";
  std::string refreshPrefix = "qvdrt_";
  // The expiresIn of every session the peer issues.
  std::int64_t expiresIn = 3600;
  bool tls = true;
};

// One account that the instance holds for its user: the catalogue entry and
// the credential handed over on import.
struct RelayAccount {
  std::string id{};
  std::string provider{};  // "gmail", "microsoft", "icloud", ... or "quorvel"
  std::string email{};
  std::string name{};
  bool ready = true;
  std::string note{};
  std::string secret{};
  std::string clientId{};
  std::string authority{};
  std::string refreshToken{};
  std::string icloudHost{};
  std::string appleId{};
  std::map<std::string, std::string> cookies{};
};

struct RelayFile {
  std::string id{};
  std::string filename{};
  std::string contentType = "application/octet-stream";
  std::string bytes{};
  // The size listed; -1 lists the real length of `bytes`.
  std::int64_t size = -1;
};

// A message of a relay mailbox, in the API's terms.
struct RelayMessage {
  std::string id{};  // a UUID; a fresh one when left empty
  std::string mailboxAddress{};
  std::string senderName{};
  std::string senderAddress{};
  std::string subject{};
  std::string preview{};
  std::int64_t date = 0;  // milliseconds since the epoch
  bool isRead = false;
  bool isStarred = false;
  std::string text{};
  std::string html{};
  std::string messageId{};
  std::string replyTo{};
  std::string references{};
  std::vector<RelayFile> attachments{};
};

// A message the instance accepted through send or reply.
struct RelaySent {
  std::string id;
  std::string replyToId;  // the replied-to message, empty for a new one
  std::string mailboxAddress;
  std::string to;
  std::string subject;
  std::string text;
  std::string idempotencyKey;
};

struct RelayRequest {
  RelayOp op = RelayOp::Unknown;
  std::string method;
  std::string path;    // decoded path without the query
  std::string target;  // the request target as sent, query included
  std::map<std::string, std::string> query;
  httplib::Headers headers;
  std::string body;

  std::string Header(const std::string& name) const;
  // The body as JSON (null when it is not JSON).
  nlohmann::json Json() const;
};

// Replaces the operation's answer. status 0 keeps the normal status. A
// redirect status with `location` empty points at "/elsewhere" on the peer.
struct RelayFault {
  int status = 0;
  std::optional<std::string> body{};  // sent as application/json
  std::string location{};
  // Holds the answer back this long (or until the peer stops).
  std::chrono::milliseconds stall{0};
  // How many requests it applies to; -1 for all of them.
  int times = -1;
};

class RelayPeer {
 public:
  explicit RelayPeer(RelayPeerOptions options = {});
  ~RelayPeer();
  RelayPeer(const RelayPeer&) = delete;
  RelayPeer& operator=(const RelayPeer&) = delete;

  // "https://127.0.0.1:PORT".
  std::string Origin() const;
  int port() const { return port_; }

  // A user who may sign in; an empty mfaCode means no second factor. Returns
  // the user's identifier (a UUID).
  std::string AddUser(const std::string& email, const std::string& password,
                      const std::string& mfaCode = "");
  // Accounts and messages belong to the instance's users alike.
  void AddAccount(RelayAccount account);
  // Returns the message's identifier.
  std::string AddMessage(RelayMessage message);
  // The expiresIn of the sessions issued from now on.
  void SetExpiresIn(std::int64_t seconds);
  // The status the send and reply answers carry (default "sent").
  void SetSendStatus(std::string status);
  void SetFault(RelayOp op, RelayFault fault);
  void ClearFaults();

  std::vector<RelayRequest> Requests() const;
  std::vector<RelayRequest> Requests(RelayOp op) const;
  std::optional<RelayMessage> Message(const std::string& id) const;
  std::vector<RelaySent> Sent() const;
  // Refresh tokens that are currently valid (signed in, not rotated or revoked).
  std::vector<std::string> LiveRefreshTokens() const;
  // Every refresh token that a revoke request named, valid or not.
  std::vector<std::string> RevokedTokens() const;
  // Issues a session as sign-in does, for tests that start signed in.
  nlohmann::json IssueSession(const std::string& email);

 private:
  struct User {
    std::string id, email, password, mfaCode;
  };
  struct Grant {
    std::string userId;
    std::string accessToken;
    std::chrono::steady_clock::time_point accessExpiry;
  };

  void handle(const httplib::Request& req, httplib::Response& res);
  bool applyFault(RelayOp op, httplib::Response& res);
  void route(RelayOp op, const RelayRequest& request, httplib::Response& res);
  nlohmann::json issue(const User& user);
  const User* bearer(const RelayRequest& request) const;
  void signIn(const RelayRequest& request, httplib::Response& res);
  void refresh(const RelayRequest& request, httplib::Response& res);
  void credentials(const RelayRequest& request, httplib::Response& res);
  void page(const RelayRequest& request, httplib::Response& res);
  void send(const RelayRequest& request, const std::string& replyToId, httplib::Response& res);

  RelayPeerOptions options_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<User> users_;
  std::map<std::string, Grant> grants_;  // by refresh token
  std::vector<std::string> revoked_;
  std::vector<RelayAccount> accounts_;
  std::vector<RelayMessage> messages_;
  std::vector<RelaySent> sent_;
  std::string sendStatus_ = "sent";
  std::map<RelayOp, RelayFault> faults_;
  std::vector<RelayRequest> requests_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// JSON forms of the records, as the API writes them (the seeds of the relay
// peer process read the same forms).
nlohmann::json ToJson(const RelayMessage& message, bool detail);
RelayAccount RelayAccountFromJson(const nlohmann::json& value);
RelayMessage RelayMessageFromJson(const nlohmann::json& value);

}  // namespace quorvel::testsupport
