// Signing in and the device session: Login, authorize with its refresh, the
// stored form, and the revoke of a session that nothing keeps.
#include <chrono>

#include "core/codes.h"
#include "core/uuid.h"
#include "modules/relay/origin.h"
#include "modules/relay/service.h"

namespace quorvel::relay {
namespace {

// A stored session is a few hundred bytes; one above the bound shows damage.
constexpr std::size_t kMaxStoredSession = 256 * 1024;
// Byte bounds that Login tests before anything is sent.
constexpr std::size_t kMaxEmail = 254;
constexpr std::size_t kMaxPassword = 1024;
constexpr std::size_t kMaxMFACode = 128;

Result<Session> decodeStored(const SecureBuffer& bytes) {
  if (bytes.size() > kMaxStoredSession) return kCredentialUnavailable;
  Session session;
  // Decode returns an error, so true means failure. Damage gives the same code as a session that
  // cannot be read.
  if (json::Decode(bytes.view(), kMaxStoredSession, session)) return kCredentialUnavailable;
  return session;
}

// Reads a session answer (sign-in and refresh share it).
Reader sessionReader(Session& out) {
  // The reader holds a reference to out, which must outlive the request that uses the reader.
  return [&out](json::ObjectReader& r) { ReadJSON(r, out); };
}

}  // namespace

// Overwrites both token strings before their memory is released.
MicrosoftTokens::~MicrosoftTokens() {
  Wipe(AccessToken);
  Wipe(TokenSet);
}

Service::Service(Dependencies deps) : deps_(std::move(deps)) {}

std::int64_t Service::now() const {
  if (deps_.now) return deps_.now();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void Service::revoke(const Context& ctx, std::string_view origin, std::string_view refreshToken) {
  json::ObjectWriter body;
  // The bearer argument is empty because the refresh token in the body names the session.
  body.Field("refreshToken", refreshToken);
  (void)deps_.api->JSON(ctx, origin, "", "POST", "/api/auth/token/revoke", &body, nullptr);
}

Error Service::saveSession(const Context& ctx, std::string_view connectionID,
                           const Session& session) {
  std::string bytes = ToJSON(session).Dump();
  Error err = deps_.sessions->Put(ctx, connectionID, bytes);
  // The dump holds the tokens as plain text, so it is wiped whether or not Put succeeded; the
  // error is kept first and returned after.
  Wipe(bytes);
  return err;
}

Result<Catalog> Service::Login(const Context& ctx, const LoginRequest& request) {
  auto origin = NormalizeOrigin(request.Origin);
  if (!origin) return origin.error();
  // An empty password is refused here, while an empty email or MFA code goes on to the instance.
  if (request.Email.size() > kMaxEmail || request.Password.empty() ||
      request.Password.size() > kMaxPassword || request.MFACode.size() > kMaxMFACode) {
    return kAccountInvalid;
  }
  json::ObjectWriter body;
  body.Field("client", "desktop")
      .Field("deviceName", kDeviceName)
      .Field("email", request.Email)
      .Field("password", request.Password)
      .Field("mfaCode", request.MFACode);
  Session session;
  Reader read = sessionReader(session);
  if (Error err = deps_.api->JSON(ctx, *origin, "", "POST", "/api/auth/token", &body, &read)) {
    return err;
  }
  if (!ValidSession(session, deps_.config)) return kAuthFailed;
  session.Origin = *origin;
  // The answer gives a lifetime, which is turned into a fixed time for authorize to compare: at
  // 1000 with 3600 seconds to live, ExpiresAt is 4600.
  session.ExpiresAt = now() + session.ExpiresIn;

  // From here on a session that is not stored is revoked, whatever ended the
  // call: the instance would otherwise keep a device nobody holds.
  bool stored = false;
  // The guard refers to session and stored, which are declared before it and so outlive it. Its
  // destructor runs on every return below.
  struct RevokeUnlessStored {
    Service& service;
    const Context& ctx;
    const Session& session;
    const bool& stored;
    ~RevokeUnlessStored() {
      if (stored) return;
      // Detached keeps a cancelled caller from stopping the revoke, and the time limit keeps Login
      // from hanging on it.
      auto [revokeCtx, cancel] = WithTimeout(Detached(ctx), kRevokeTime);
      service.revoke(revokeCtx, session.Origin, session.RefreshToken);
      cancel();
    }
  } guard{*this, ctx, session, stored};

  Catalog catalog;
  Reader readCatalog = [&catalog](json::ObjectReader& r) { ReadJSON(r, catalog); };
  if (Error err = deps_.api->JSON(ctx, session.Origin, session.AccessToken, "GET",
                                  "/api/desktop/accounts", nullptr, &readCatalog)) {
    return err;
  }
  if (catalog.Accounts.size() > kMaxCandidates) return kMessageTooLarge;
  // The ID is set after the answer has been read into catalog, and before the save, which uses it
  // as the key. It must be a UUID, as authorize accepts nothing else.
  catalog.ConnectionID = NewUUID();
  if (saveSession(ctx, catalog.ConnectionID, session)) return kCredentialUnavailable;
  // Set only after the save has succeeded; any earlier and a failed save would leave the session
  // unrevoked.
  stored = true;
  return catalog;
}

// Takes no lock itself: authorize calls it while holding sessionMu_, which is not recursive.
Result<Session> Service::readSession(const Context& ctx, std::string_view connectionID) {
  auto bytes = deps_.sessions->Get(ctx, connectionID);
  if (!bytes) return kCredentialUnavailable;
  return decodeStored(*bytes);
}

Result<Session> Service::authorize(const Context& ctx, std::string_view connectionID) {
  if (!ValidUUID(connectionID)) return kAccountInvalid;
  // Held through the refresh and the save. A second caller waits, then reads the session just
  // stored and has no need to refresh it again.
  std::lock_guard lock(sessionMu_);
  auto session = readSession(ctx, connectionID);
  if (!session) return session.error();
  if (!ValidSession(*session, deps_.config)) return kCredentialUnavailable;
  auto origin = NormalizeOrigin(session->Origin);
  if (!origin) return kAccountInvalid;
  // With ExpiresAt 4600, a call at 4539 returns the stored session and one at 4540 refreshes it.
  if (now() + kRefreshMargin < session->ExpiresAt) return session;

  json::ObjectWriter body;
  body.Field("refreshToken", session->RefreshToken);
  Session fresh;
  Reader read = sessionReader(fresh);
  if (Error err =
          deps_.api->JSON(ctx, *origin, "", "POST", "/api/auth/token/refresh", &body, &read)) {
    return err;
  }
  // The refreshed session must belong to the same user, or the connection would pass to another
  // account's owner.
  if (!ValidSession(fresh, deps_.config) || fresh.User.ID != session->User.ID) {
    return kAuthFailed;
  }
  // The origin is carried over from the stored session, since later requests and localOrigin read
  // it from there.
  fresh.Origin = *origin;
  fresh.ExpiresAt = now() + fresh.ExpiresIn;
  // A session that could not be stored is not handed out, even though the refresh itself worked.
  if (saveSession(ctx, connectionID, fresh)) return kCredentialUnavailable;
  return fresh;
}

// Works from the stored session alone, with no refresh and no lock, so an expired session still
// gives its origin.
std::string Service::localOrigin(const Context& ctx, std::string_view connectionID) {
  auto session = readSession(ctx, connectionID);
  if (!session) return "";
  auto origin = NormalizeOrigin(session->Origin);
  return origin ? *origin : "";
}

Error Service::AuthorizedJSON(const Context& ctx, std::string_view connectionID,
                              std::string_view method, std::string_view path,
                              const json::ObjectWriter* body, const Reader* read) {
  auto session = authorize(ctx, connectionID);
  if (!session) return session.error();
  // authorize has released sessionMu_ by now, so requests on the same connection can run side by
  // side.
  return deps_.api->JSON(ctx, session->Origin, session->AccessToken, method, path, body, read);
}

Result<std::string> Service::AuthorizedDownload(const Context& ctx, std::string_view connectionID,
                                                std::string_view path, std::size_t limit) {
  auto session = authorize(ctx, connectionID);
  if (!session) return session.error();
  return deps_.api->Download(ctx, session->Origin, session->AccessToken, path, limit);
}

}  // namespace quorvel::relay
