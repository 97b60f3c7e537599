/*
 * Keeps one iCloud web session per account in the session store and runs the alias operations with
 * it. A session enters through setSession, and each alias operation then loads it, validates it
 * with iCloud, does its work and stores it again. One semaphore covers all of this, so a read, a
 * rewrite and a remote call never overlap within a service. Cookie values are zeroed whenever a
 * session copy is dropped, and store errors pass through StoreError.
 */
#include "modules/icloud/service.h"

#include <chrono>

#include "core/codes.h"
#include "core/crypto.h"
#include "core/utf8.h"
#include "core/uuid.h"
#include "modules/accounts/failure.h"
#include "modules/icloud/cookies.h"
#include "modules/icloud/errors.h"
#include "modules/icloud/json.h"

namespace quorvel::icloud {

namespace {

// Releases the service's lock on every exit.
class Held {
 public:
  // The lock must already be acquired; this class only gives it back, so create it right after a
  // successful acquire and never after a failed one.
  explicit Held(Semaphore& lock) : lock_(lock) {}
  ~Held() { lock_.Release(); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  Semaphore& lock_;
};

// How long storing a session may take once its operation has ended.
constexpr auto kStoreAfterOperation = std::chrono::seconds(10);

bool IsAccountUUID(std::string_view id) {
  // The length test admits only the 36-character form, whatever else ValidUUID may take.
  return id.size() == 36 && ValidUUID(id);
}

Error StoreError(const Context& ctx, const Error& err) {
  // A cancelled or expired context is reported as such, rather than as trouble with the credential
  // store.
  if (Error ended = ctx.Err()) return ended;
  return accounts::CredentialError(err);
}

}  // namespace

Service::Service(std::shared_ptr<accounts::Repository> accounts,
                 std::shared_ptr<SessionStore> store, std::shared_ptr<Remote> remote,
                 std::shared_ptr<const outgoing::AddressParser> addresses, Regions regions)
    : accounts_(std::move(accounts)),
      store_(std::move(store)),
      remote_(std::move(remote)),
      addresses_(std::move(addresses)),
      regions_(std::move(regions)) {}

Error Service::accountCheck(const Context& ctx, std::string_view accountID) {
  if (!IsAccountUUID(accountID)) return kAccountInvalid;
  auto record = accounts_->AccountRecord(ctx, accountID);
  if (!record) return record.error();
  // Both conditions give the same error: an account of another provider is treated like an iCloud
  // account that is not connected.
  if (record->Account.Provider != "icloud" || record->Account.Status != "connected") {
    return kAccountDisconnected;
  }
  return {};
}

bool Service::usable(const Session& session) const {
  // CheckCookies returns an error, so "not" means the set passed. DSID is left out because a
  // session imported without validation has none yet.
  return regions_.Accepts(session.Host) && ValidAddress(session.AppleID, *addresses_) &&
         IsAccountUUID(session.ClientID) && !CheckCookies(session.Cookies);
}

Result<Session> Service::load(const Context& ctx, std::string_view accountID) {
  auto stored = store_->Get(ctx, accountID);
  if (!stored) {
    // An absent session is an ordinary state that the user can mend, so it gets its own code
    // instead of a store error.
    if (stored.error().Is(kNoStoredSession)) return Failure(kSessionRequired);
    return StoreError(ctx, stored.error());
  }
  auto session = DecodeSession(stored->view());
  if (!session) return session;
  if (!usable(*session)) {
    WipeCookies(session->Cookies);
    return Failure(kSessionInvalid);
  }
  return session;
}

Error Service::store(const Context& ctx, std::string_view accountID, const Session& session) {
  SecureBuffer text = EncodeSession(session);
  if (Error err = store_->Put(ctx, accountID, text.view())) return StoreError(ctx, err);
  return {};
}

// The account is checked before the wait for the lock, so an unknown or disconnected account is
// answered without queueing.
StatusResult Service::Status(const Context& ctx, std::string_view accountID) {
  StatusResult result;
  if (Error err = accountCheck(ctx, accountID)) {
    result.Err = err;
    return result;
  }
  if (Error err = lock_.Acquire(ctx)) {
    result.Err = err;
    return result;
  }
  Held held(lock_);
  auto stored = store_->Get(ctx, accountID);
  if (!stored) {
    // No stored session is not an error here: the record stays at its defaults, with Configured
    // false.
    if (!stored.error().Is(kNoStoredSession)) result.Err = StoreError(ctx, stored.error());
    return result;
  }
  auto session = DecodeSession(stored->view());
  if (!session) {
    result.Status.Configured = false;
    result.Err = session.error();
    return result;
  }
  // Host and Apple ID are filled in before the test, so they are returned beside the error even
  // when the session is unusable.
  result.Status.Host = session->Host;
  result.Status.AppleID = session->AppleID;
  result.Status.Configured = usable(*session);
  if (!result.Status.Configured) result.Err = Failure(kSessionInvalid);
  WipeCookies(session->Cookies);
  return result;
}

// Shared by Connect and ImportSession, which differ only in validate. The input is tested before
// the lock is tried, so bad input is reported as invalid even while another operation runs.
Error Service::setSession(const Context& ctx, std::string_view accountID, std::string_view host,
                          std::string_view appleID, Cookies cookies, bool validate) {
  // Zeroes the by-value copy on the early returns; after the move below, the session's own guard
  // takes over.
  struct Wiped {
    Cookies& cookies;
    ~Wiped() { WipeCookies(cookies); }
  } wipeCookies{cookies};
  if (!regions_.Accepts(host) || !ValidAddress(appleID, *addresses_) || CheckCookies(cookies)) {
    return Failure(kSessionInvalid);
  }
  if (!lock_.TryAcquire()) return Failure(kBusy);
  Held held(lock_);
  if (Error err = accountCheck(ctx, accountID)) return err;
  Session session;
  session.Host = std::string(host);
  session.AppleID = utf8::Lower(appleID);
  // Each newly set session gets a fresh client identifier, which later operations load and store
  // unchanged here.
  session.ClientID = NewUUID();
  session.Cookies = std::move(cookies);
  // Declared after the session, so it is destroyed first and still finds the cookies alive.
  struct WipedSession {
    Session& session;
    ~WipedSession() { WipeCookies(session.Cookies); }
  } wipeSession{session};
  if (validate) {
    // Validation comes before the store, so a refused session leaves the one stored earlier in
    // place.
    if (Error err = remote_->Validate(ctx, session)) return err;
  }
  return store(ctx, accountID, session);
}

Error Service::Connect(const Context& ctx, const SessionRequest& request) {
  auto cookies = ParseCookieText(request.CookieText);
  if (!cookies) return cookies.error();
  return setSession(ctx, request.AccountID, request.Host, request.AppleID, std::move(*cookies),
                    true);
}

Error Service::ImportSession(const Context& ctx, std::string_view accountID, std::string_view host,
                             std::string_view appleID, const Cookies& cookies) {
  return setSession(ctx, accountID, host, appleID, cookies, false);
}

Error Service::Forget(const Context& ctx, std::string_view accountID) {
  // Only the form of the identifier is checked, not the account record, so a session can be
  // removed after its account was disconnected or deleted.
  if (!IsAccountUUID(accountID)) return kAccountInvalid;
  if (Error err = lock_.Acquire(ctx)) return err;
  Held held(lock_);
  if (Error err = store_->Delete(ctx, accountID)) return StoreError(ctx, err);
  return {};
}

// Failures up to the load return at once and write nothing back; from Validate on, the session is
// stored again whatever the outcome.
template <class Run>
Error Service::operation(const Context& ctx, std::string_view accountID, Run run) {
  if (!lock_.TryAcquire()) return Failure(kBusy);
  Held held(lock_);
  if (Error err = accountCheck(ctx, accountID)) return err;
  auto session = load(ctx, accountID);
  if (!session) return session.error();
  Error err = remote_->Validate(ctx, *session);
  if (!err) err = run(*session);
  // The answers may have changed the cookies, and a validation sets the
  // DSID: the session is kept whatever happened, also when the caller's
  // deadline ended the operation after iCloud had rotated a cookie (a lost
  // rotation would leave a stored session that iCloud no longer accepts).
  auto [storeCtx, release] = WithTimeout(Detached(ctx), kStoreAfterOperation);
  Error stored = store(storeCtx, accountID, *session);
  release();
  WipeCookies(session->Cookies);
  // The operation's own error wins; a store failure shows only when the operation succeeded, so
  // Aliases then returns that error and not its list.
  return err ? err : stored;
}

Result<std::vector<Alias>> Service::Aliases(const Context& ctx, std::string_view accountID) {
  std::vector<Alias> aliases;
  Error err = operation(ctx, accountID, [&](Session& session) -> Error {
    auto listed = remote_->List(ctx, session);
    if (!listed) return listed.error();
    // The list is carried out through the captured variable, because operation passes back only an
    // Error.
    aliases = std::move(*listed);
    return {};
  });
  if (err) return err;
  return aliases;
}

Error Service::Change(const Context& ctx, const ActionRequest& request) {
  // The label is tested for every action, also for the two that switch an existing alias.
  if (!ValidLabel(request.Label)) return kAccountInvalid;
  const bool toggle = request.Action == "deactivate" || request.Action == "reactivate";
  if (!toggle && request.Action != "create") return kAccountInvalid;
  if (toggle && !ValidAliasID(request.AnonymousID)) return kAccountInvalid;
  return operation(ctx, request.AccountID, [&](Session& session) -> Error {
    if (toggle) {
      // An identifier from the page must be in the account's current list before iCloud is asked
      // to change it; a create has no identifier to look up.
      auto listed = remote_->List(ctx, session);
      if (!listed) return listed.error();
      bool known = false;
      for (const auto& alias : *listed) known = known || alias.AnonymousID == request.AnonymousID;
      if (!known) return kAccountInvalid;
    }
    return remote_->Change(ctx, session, request);
  });
}

}  // namespace quorvel::icloud
