/*
 * Connects, renames and disconnects mail accounts, keeping each account's vault secret and store
 * row in step. A connect request is turned into a validated Input, tried against the server, then
 * handed to save, which looks for an existing account, writes the secret through a callback and
 * the row after it. Relay accounts take a separate path with no login test and no vault write. The
 * one-permit semaphore serial_ covers the lookup and writes of connects and disconnects; remoteMu_
 * guards just the two attached relay pointers. Disconnecting takes the account's read-state lease
 * before serial_.
 */
#include "modules/accounts/service.h"

#include <chrono>

#include "core/codes.h"
#include "core/crypto.h"
#include "core/uuid.h"
#include "modules/accounts/failure.h"
#include "modules/accounts/json.h"
#include "modules/accounts/providers.h"
#include "modules/accounts/validation.h"

namespace quorvel::accounts {
namespace {

constexpr std::size_t kMaxAccessToken = 65536;
constexpr std::size_t kMaxTokenSet = 131072;
// Taking a secret back after a failed row write must not be skipped because
// the caller's context has just ended: that would leave a stray secret behind.
constexpr auto kRollbackTime = std::chrono::seconds(30);

// Holds one permit of a semaphore until the scope ends.
class Permit {
 public:
  // Takes over a permit that is already held: the caller must Acquire and check its error first.
  // Built after a failed Acquire, it would release a permit nobody took and let two writers in.
  explicit Permit(Semaphore& semaphore) : semaphore_(semaphore) {}
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;
  ~Permit() { semaphore_.Release(); }

 private:
  Semaphore& semaphore_;
};

// Decides whether a disconnected custom account may be reconnected with new settings. Stored port
// 993 against a requested 143 gives false, and save refuses. Security, service name and the
// outgoing server are not compared, so they may change.
bool SameIncomingServer(const CustomConfig& stored, const CustomConfig& next) {
  return stored.Protocol == next.Protocol && stored.Incoming.Host == next.Incoming.Host &&
         stored.Incoming.Port == next.Incoming.Port &&
         stored.Incoming.Username == next.Incoming.Username;
}

}  // namespace

Result<Profile> ResolveRecord(const Record& record) {
  auto profile = Resolve(record.Account.Provider, record.Account.Email, record.Account.Name);
  if (!profile) return profile.error();
  profile->ID = record.Account.ID;
  if (record.Account.Provider == kCustom) {
    // A custom account has its host only in this configuration, so a row without one cannot be
    // resolved.
    if (!record.Custom) return kAccountInvalid;
    auto config = NormalizeCustom(profile->Email, *record.Custom);
    if (!config) return config.error();
    // The host is copied before the configuration is moved away on the next line; the other order
    // would read a moved-from string.
    profile->Host = config->Incoming.Host;
    profile->Custom = std::move(*config);
  }
  return profile;
}

// Runs on each path that drops an Input, early error returns included. Declaring it suppresses the
// implicit moves, which is why the header defaults them.
Service::Input::~Input() {
  Wipe(secret);
}

Service::Service(std::shared_ptr<Repository> repository, std::shared_ptr<Vault> vault,
                 std::shared_ptr<Receiver> receiver)
    : repository_(std::move(repository)),
      vault_(std::move(vault)),
      receiver_(std::move(receiver)),
      readLocks_(kReadStateWorkers) {}

Result<Service::Input> Service::connectionInput(const ConnectRequest& request) {
  if (!ValidID(request.OperationID)) return kAccountInvalid;
  Input input;
  if (request.Provider == kCustom) {
    auto profile = Resolve(kCustom, request.Email, request.Name);
    if (!profile || !request.Custom || !validCustomPassword(request.Secret)) {
      return kAccountInvalid;
    }
    auto config = NormalizeCustom(profile->Email, *request.Custom);
    if (!config) return config.error();
    // An empty outgoing password means the incoming one serves both directions; the one chosen is
    // validated too, then both are encoded into the single secret string.
    const std::string& outgoing = request.SMTPSecret.empty() ? request.Secret : request.SMTPSecret;
    if (!validCustomPassword(outgoing)) return kAccountInvalid;
    input.secret = EncodeCustomPasswords(request.Secret, outgoing);
    profile->Host = config->Incoming.Host;
    profile->Custom = std::move(*config);
    input.profile = std::move(*profile);
    return input;
  }
  auto secret = presetSecret(request.Provider, request.Secret);
  if (!secret) return secret.error();
  input.secret = std::move(*secret);
  auto profile = Resolve(request.Provider, request.Email, request.Name);
  if (!profile) return profile.error();
  input.profile = std::move(*profile);
  return input;
}

Error Service::Check(const Context& ctx, const ConnectRequest& request) {
  auto input = connectionInput(request);
  if (!input) return input.error();
  return receiver_->Check(ctx, input->profile, input->secret);
}

Result<mail::Account> Service::Connect(const Context& ctx, const ConnectRequest& request) {
  auto input = connectionInput(request);
  if (!input) return input.error();
  // The login test comes before save takes serial_, so a slow server does not hold up other
  // connects, and a failed login leaves nothing stored.
  if (Error err = receiver_->Check(ctx, input->profile, input->secret)) return err;
  const std::string& secret = input->secret;
  if (input->profile.Custom) {
    auto* custom = dynamic_cast<CustomSecretVault*>(vault_.get());
    if (custom == nullptr) return kCredentialUnavailable;
    // Capturing the secret by reference works because save calls the writer before it returns,
    // while input is still alive.
    return save(ctx, input->profile, [custom, &secret](const Context& c, const std::string& id) {
      return custom->PutCustom(c, id, secret);
    });
  }
  return save(ctx, input->profile, [this, &secret](const Context& c, const std::string& id) {
    return vault_->Put(c, id, secret);
  });
}

Result<mail::Account> Service::ConnectMicrosoft(const Context& ctx, std::string_view email,
                                                std::string_view name, std::string_view accessToken,
                                                std::string_view tokenSet) {
  auto profile = Resolve(kMicrosoft, email, name);
  if (!profile) return profile.error();
  if (accessToken.empty() || accessToken.size() > kMaxAccessToken ||
      tokenSet.size() > kMaxTokenSet) {
    return kAccountInvalid;
  }
  // The vault's capability is looked up before the network test, so a vault that cannot keep token
  // sets ends the call without contacting the server.
  auto* authorized = dynamic_cast<AuthorizedVault*>(vault_.get());
  if (authorized == nullptr) return kCredentialUnavailable;
  if (Error err = receiver_->Check(ctx, *profile, accessToken)) return err;
  return save(ctx, *profile, [authorized, tokenSet](const Context& c, const std::string& id) {
    return authorized->PutAuthorized(c, id, tokenSet);
  });
}

Result<mail::Account> Service::save(const Context& ctx, const Profile& profile,
                                    const SecretWriter& writeSecret) {
  if (Error err = serial_.Acquire(ctx)) return err;
  Permit serial(serial_);
  auto found = repository_->FindAccount(ctx, profile.Provider, profile.Email);
  // Not found is the one lookup error that means a new account; any other ends the call, since
  // going on could create a duplicate.
  if (!found && !found.error().Is(kNotFound)) return found.error();
  if (found) {
    if (found->Account.Status == kStatusConnected) return kAccountDuplicate;
    if (profile.Provider == kCustom && found->Custom && profile.Custom &&
        !SameIncomingServer(*found->Custom, *profile.Custom)) {
      return CustomFailure::New("CUSTOM_SERVER_CHANGED");
    }
  }
  Record record;
  // Reconnecting reuses the old identifier, so the secret and the row stay under the same key as
  // before; only an unknown address gets a new UUID.
  record.Account.ID = found ? found->Account.ID : NewUUID();
  record.Account.Provider = profile.Provider;
  record.Account.Name = profile.Name;
  record.Account.Email = profile.Email;
  record.Account.Status = std::string(kStatusConnected);
  if (profile.Custom) {
    record.Account.ServiceName = profile.Custom->ServiceName;
    record.Account.ReceiveProtocol = profile.Custom->Protocol;
  }
  record.CredentialRef = record.Account.ID;
  record.Custom = profile.Custom;

  // The secret goes first, so a failure here leaves the store untouched and no connected row is
  // written without its secret.
  if (Error err = writeSecret(ctx, record.Account.ID)) return CredentialError(err);
  if (Error err = repository_->CreateAccount(ctx, record)) {
    auto [rollback, cancel] = WithTimeout(Detached(ctx), kRollbackTime);
    Error deleted = vault_->Delete(rollback, record.Account.ID);
    cancel();
    // A secret that could not be taken back outranks the row's error, so the caller gets this code
    // instead of err.
    if (deleted) return kCredentialUnavailable;
    return err;
  }
  return record.Account;
}

// The row is written by saveRecord while serial_ is held, so the callback must not connect or
// disconnect through this service: with a single permit it would wait until its context ends. Its
// error is returned as is, with no rollback here.
Result<mail::Account> Service::ConnectRemote(const Context& ctx, std::string_view email,
                                             std::string_view name, const SaveRemote& saveRecord) {
  auto profile = Resolve(kQuorvel, email, name);
  if (!profile) return profile.error();
  if (!attachedRemote()) return kAccountInvalid;
  if (Error err = serial_.Acquire(ctx)) return err;
  Permit serial(serial_);
  auto found = repository_->FindAccount(ctx, kQuorvel, profile->Email);
  if (!found && !found.error().Is(kNotFound)) return found.error();
  if (found && found->Account.Status == kStatusConnected) return kAccountDuplicate;
  Record record;
  record.Account.ID = found ? found->Account.ID : NewUUID();
  record.Account.Provider = std::string(kQuorvel);
  record.Account.Name = profile->Name;
  record.Account.Email = profile->Email;
  record.Account.Status = std::string(kStatusConnected);
  record.CredentialRef = record.Account.ID;
  if (Error err = saveRecord(ctx, record)) return err;
  return record.Account;
}

Error Service::Rename(const Context& ctx, std::string_view id, std::string_view name) {
  if (!ValidID(id)) return kAccountInvalid;
  auto record = repository_->AccountRecord(ctx, id);
  if (!record) return record.error();
  // The new name goes through the same Resolve as on connect, and the resolved name is stored, not
  // the raw argument.
  auto profile = Resolve(record->Account.Provider, record->Account.Email, name);
  if (!profile) return profile.error();
  return repository_->RenameAccount(ctx, id, profile->Name);
}

Error Service::Disconnect(const Context& ctx, std::string_view id) {
  if (!ValidID(id)) return kAccountInvalid;
  // The lease is taken before serial_, so waiting for this account's read-state work does not
  // block connects of other accounts. Code that needs both must keep this order, or two callers
  // could each wait for what the other holds.
  auto lease = lockReadState(ctx, id);
  if (!lease) return lease.error();
  if (Error err = serial_.Acquire(ctx)) return err;
  Permit serial(serial_);
  // Read before the row is changed, because the relay call and the vault deletion below still need
  // the record.
  auto record = repository_->AccountRecord(ctx, id);
  if (!record) return record.error();
  if (Error err = repository_->DisconnectAccount(ctx, id)) return err;
  if (auto remote = attachedRemote()) {
    if (Error err = remote->DisconnectRemote(ctx, *record)) return err;
  }
  // ConnectRemote puts no secret in the vault, so there is none to delete for a relay account.
  if (record->Account.Provider == kQuorvel) return {};
  if (Error err = vault_->Delete(ctx, record->CredentialRef)) return CredentialError(err);
  return {};
}

void Service::AttachRemote(std::shared_ptr<RemoteReceiver> remote) {
  std::lock_guard lock(remoteMu_);
  remote_ = std::move(remote);
}

void Service::AttachRemoteMail(std::shared_ptr<RemoteMailReceiver> remote) {
  std::lock_guard lock(remoteMu_);
  remoteMail_ = std::move(remote);
}

// Returns a shared copy taken under the lock, so the caller can use the object for long calls
// without holding remoteMu_, and it stays alive even if another one is attached meanwhile.
std::shared_ptr<RemoteMailReceiver> Service::attachedRemoteMail() {
  std::lock_guard lock(remoteMu_);
  return remoteMail_;
}

std::shared_ptr<RemoteReceiver> Service::attachedRemote() {
  std::lock_guard lock(remoteMu_);
  return remote_;
}

Result<ReadStateLease> Service::lockReadState(const Context& ctx, std::string_view accountID) {
  return readLocks_.Lock(ctx, accountID);
}

}  // namespace quorvel::accounts
