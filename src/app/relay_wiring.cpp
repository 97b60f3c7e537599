/*
 * Builds the relay service and adapts the account and iCloud services to the interfaces it calls.
 * BuildRelay fills one set of dependencies and moves it into the service. During an import,
 * control comes back through the connector, which reaches the account service if that is still
 * alive, while iCloud sessions go straight to the iCloud service through an adapter that owns a
 * share of it.
 */
#include "app/relay_wiring.h"

#include "adapters/credentials/oauth_store.h"
#include "adapters/relay/client.h"
#include "adapters/relay/session_store.h"
#include "adapters/storage/sqlite/store.h"
#include "core/codes.h"

namespace quorvel::app {
namespace {

// The account service as the relay import sees it. Held weakly: the account
// service holds the relay service (to tell it of disconnected accounts), and
// the two must not keep each other alive.
class AccountConnector : public relay::AccountConnector {
 public:
  explicit AccountConnector(std::weak_ptr<accounts::Service> accounts)
      : accounts_(std::move(accounts)) {}

  Result<mail::Account> Connect(const Context& ctx,
                                const accounts::ConnectRequest& request) override {
    // The locked pointer keeps the account service alive until the call returns, even if its last
    // other owner lets go meanwhile. Once the service is gone, the import gets
    // kAccountDisconnected; the two methods below follow the same rule.
    auto accounts = accounts_.lock();
    if (!accounts) return kAccountDisconnected;
    return accounts->Connect(ctx, request);
  }
  Result<mail::Account> ConnectMicrosoft(const Context& ctx, std::string_view email,
                                         std::string_view name, std::string_view accessToken,
                                         std::string_view tokenSet) override {
    auto accounts = accounts_.lock();
    if (!accounts) return kAccountDisconnected;
    return accounts->ConnectMicrosoft(ctx, email, name, accessToken, tokenSet);
  }
  Result<mail::Account> ConnectRemote(const Context& ctx, std::string_view email,
                                      std::string_view name, const SaveRemote& save) override {
    auto accounts = accounts_.lock();
    if (!accounts) return kAccountDisconnected;
    return accounts->ConnectRemote(ctx, email, name, save);
  }

 private:
  std::weak_ptr<accounts::Service> accounts_;
};

}  // namespace

Error RelayICloudSessions::ImportSession(const Context& ctx, std::string_view accountID,
                                         std::string_view host, std::string_view appleID,
                                         const std::map<std::string, std::string>& cookies) {
  return icloud_->ImportSession(ctx, accountID, host, appleID, cookies);
}

relay::Config RelayConfig() {
  return {"qvdat_", "qvdrt_"};
}

std::shared_ptr<relay::Service> BuildRelay(std::shared_ptr<credentials::OAuthStore> sessions,
                                           std::shared_ptr<sqlite::Store> store,
                                           const std::shared_ptr<accounts::Service>& accounts) {
  relay::Dependencies deps;
  deps.api = std::make_shared<relayclient::Client>();
  deps.sessions = std::make_shared<relayclient::SessionStore>(std::move(sessions));
  deps.config = RelayConfig();
  deps.links = std::move(store);
  // Only a weak reference is stored, so the relay service does not extend the life of `accounts`.
  // A null pointer passed in gives a connector that answers each call with kAccountDisconnected.
  deps.accounts = std::make_shared<AccountConnector>(accounts);
  return std::make_shared<relay::Service>(std::move(deps));
}

}  // namespace quorvel::app
