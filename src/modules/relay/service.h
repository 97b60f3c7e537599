// The relay service: signing in to a relay instance (Login) and keeping its
// device session per connection in the protected store, authorising every
// later call with a refresh shortly before expiry (authorize), importing the
// instance's accounts (Import, import.cpp) and releasing connections that no
// account uses. Parts that talk to relay mailboxes call AuthorizedJSON and
// AuthorizedDownload, which authorise the connection and then make the request.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "modules/accounts/interfaces.h"
#include "modules/relay/imports.h"
#include "modules/relay/interfaces.h"
#include "modules/relay/records.h"

namespace quorvel::relay {

inline constexpr std::string_view kDeviceName = "Quorvel Linux";
inline constexpr std::size_t kMaxCandidates = 500;
// The revoke of a session nobody keeps goes out on its own deadline, even when
// the caller was cancelled.
inline constexpr std::chrono::seconds kRevokeTime{5};
// A session this close to expiry is refreshed before use.
inline constexpr std::int64_t kRefreshMargin = 60;

struct Dependencies {
  std::shared_ptr<API> api;
  std::shared_ptr<SessionStore> sessions;
  Config config;
  // Unix seconds; the system clock when empty.
  Clock now;
  // For Import and Release; may stay null for a service that only signs in.
  std::shared_ptr<LinkRepository> links;
  std::shared_ptr<AccountConnector> accounts;
  // Redeems a Microsoft refresh token; null when Microsoft sign-in is absent.
  MicrosoftImport microsoft;
};

class Service : public accounts::RemoteReceiver {
 public:
  static constexpr std::size_t kMaxSelections = 50;

  explicit Service(Dependencies deps);
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  Result<Catalog> Login(const Context& ctx, const LoginRequest& request);
  // A whole-call error comes with no items, a cancellation with those made so far.
  ImportOutcome Import(const Context& ctx, const ImportRequest& request);
  Error Release(const Context& ctx, std::string_view connectionID);
  // Removes the account's link, and the connection's session with the last
  // one. An iCloud account's web session is forgot by the alias service's own
  // hook, which runs first.
  Error DisconnectRemote(const Context& ctx, const accounts::Record& record) override;
  // The iCloud alias service, attached once it exists (null detaches it).
  void AttachICloud(std::shared_ptr<ICloudSessions> icloud);

  // The connection's valid session, refreshed first when it is within
  // kRefreshMargin of expiry.
  Result<Session> authorize(const Context& ctx, std::string_view connectionID);
  Error saveSession(const Context& ctx, std::string_view connectionID, const Session& session);
  // The stored session's origin; empty when it cannot be read.
  std::string localOrigin(const Context& ctx, std::string_view connectionID);

  // authorize, then one API request with the session's bearer token.
  Error AuthorizedJSON(const Context& ctx, std::string_view connectionID, std::string_view method,
                       std::string_view path, const json::ObjectWriter* body, const Reader* read);
  Result<std::string> AuthorizedDownload(const Context& ctx, std::string_view connectionID,
                                         std::string_view path, std::size_t limit);

  const Config& config() const { return deps_.config; }

 private:
  std::int64_t now() const;
  // POST the revoke; the answer is ignored.
  void revoke(const Context& ctx, std::string_view origin, std::string_view refreshToken);
  Result<Session> readSession(const Context& ctx, std::string_view connectionID);
  Result<mail::Account> importOne(const Context& ctx, std::string_view connectionID,
                                  const Credential& credential);
  Error removeLink(const Context& ctx, std::string_view accountID);
  std::shared_ptr<ICloudSessions> icloud();

  Dependencies deps_;
  // One authorisation (read, refresh, store) at a time, and none while a
  // connection is released.
  std::mutex sessionMu_;
  // Import and Release exclude each other without waiting.
  std::mutex importMu_;
  std::mutex icloudMu_;  // guards icloud_ only
  std::shared_ptr<ICloudSessions> icloud_;
};

}  // namespace quorvel::relay
