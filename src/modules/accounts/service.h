// The account service: tests connections, writes an account's secret into the
// vault and its row into the store (and takes the secret back when the row
// cannot be written), renames and disconnects accounts, and turns stored rows
// into the Profile a protocol adapter is given; it also fetches a stored
// message's content or reply headers again (content.cpp). It sees the store,
// the vault and the protocol side only through the interfaces in interfaces.h,
// content.h and vault.h.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/sync.h"
#include "modules/accounts/content.h"
#include "modules/accounts/interfaces.h"
#include "modules/accounts/read_locks.h"
#include "modules/accounts/receiving.h"
#include "modules/accounts/records.h"
#include "modules/accounts/vault.h"

namespace quorvel::accounts {

// The profile of a stored account (custom configurations normalised again).
Result<Profile> ResolveRecord(const Record& record);

class Service {
 public:
  static constexpr std::size_t kReadStateWorkers = 2;

  Service(std::shared_ptr<Repository> repository, std::shared_ptr<Vault> vault,
          std::shared_ptr<Receiver> receiver);
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Validates and tests the connection; nothing is stored.
  Error Check(const Context& ctx, const ConnectRequest& request);
  Result<mail::Account> Connect(const Context& ctx, const ConnectRequest& request);
  // After the browser sign-in: the access token is tested, the token set stored.
  Result<mail::Account> ConnectMicrosoft(const Context& ctx, std::string_view email,
                                         std::string_view name, std::string_view accessToken,
                                         std::string_view tokenSet);
  // Relay accounts: no secret is written; `save` writes the row and its link.
  using SaveRemote = std::function<Error(const Context&, const Record&)>;
  Result<mail::Account> ConnectRemote(const Context& ctx, std::string_view email,
                                      std::string_view name, const SaveRemote& save);
  Error Rename(const Context& ctx, std::string_view id, std::string_view name);
  Error Disconnect(const Context& ctx, std::string_view id);
  void AttachRemote(std::shared_ptr<RemoteReceiver> remote);
  // The relay's mailbox side, served for accounts of provider "quorvel".
  void AttachRemoteMail(std::shared_ptr<RemoteMailReceiver> remote);

  // Serialises read-state work on one account (and bounds it across accounts).
  Result<ReadStateLease> lockReadState(const Context& ctx, std::string_view accountID);

  // A stored message of content version 0 fetched again and stored; later
  // versions are returned as stored (content.cpp).
  Result<mail::Message> RefreshContent(const Context& ctx, std::string_view accountID,
                                       std::string_view id);
  // The stored message with its reply headers, fetched and stored when it
  // has none; errors after the read come with the stored message.
  ReplySourceOutcome ReplySource(const Context& ctx, std::string_view accountID,
                                 std::string_view id);

  // The profile and secret of a connected account (ACCOUNT_DISCONNECTED
  // otherwise; vault errors through CredentialError). The secret is wiped
  // with the value.
  struct Credentials {
    Credentials() = default;
    Credentials(Credentials&&) = default;
    Credentials& operator=(Credentials&&) = default;
    ~Credentials();
    Profile profile;
    std::string secret;
  };
  Result<Credentials> credentials(const Context& ctx, const Record& record);

  // The relay's mailbox side once attached, else null.
  std::shared_ptr<RemoteMailReceiver> attachedRemoteMail();
  // The relay record of a "remote-" message: identifiers checked, the row
  // read, the account connected and the relay's mailbox side attached (else
  // ACCOUNT_DISCONNECTED), the provider "quorvel" (else ACCOUNT_INVALID).
  struct RemoteAccount {
    Record record;
    std::shared_ptr<RemoteMailReceiver> mail;
  };
  Result<RemoteAccount> remoteAccount(const Context& ctx, std::string_view accountID,
                                      std::string_view id);

  Repository& repository() const { return *repository_; }
  Vault& vault() const { return *vault_; }
  Receiver& receiver() const { return *receiver_; }

 private:
  struct Input {
    Input() = default;
    Input(Input&&) = default;
    Input& operator=(Input&&) = default;
    ~Input();
    Profile profile;
    std::string secret;
  };
  using SecretWriter = std::function<Error(const Context&, const std::string& id)>;

  Result<Input> connectionInput(const ConnectRequest& request);
  Result<mail::Account> save(const Context& ctx, const Profile& profile,
                             const SecretWriter& writeSecret);
  std::shared_ptr<RemoteReceiver> attachedRemote();

  std::shared_ptr<Repository> repository_;
  std::shared_ptr<Vault> vault_;
  std::shared_ptr<Receiver> receiver_;
  std::shared_ptr<RemoteReceiver> remote_;
  std::shared_ptr<RemoteMailReceiver> remoteMail_;
  // Serialises connect, relay connect and disconnect across the duplicate
  // check and the writes (vault and store). Held over that I/O, so waiting for
  // it ends with the waiter's context.
  Semaphore serial_{1};
  std::mutex remoteMu_;  // guards remote_ and remoteMail_ only
  ReadLocks readLocks_;
};

}  // namespace quorvel::accounts
