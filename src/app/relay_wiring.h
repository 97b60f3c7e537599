// The relay service as start-up builds it: the relay client, the device
// sessions in the data directory's "quorvel" folder, the store's links and
// the account service for the accounts an import creates.
#pragma once

#include <memory>
#include <string>

#include "modules/accounts/service.h"
#include "modules/icloud/service.h"
#include "modules/relay/service.h"

namespace quorvel::sqlite {
class Store;
}

namespace quorvel::credentials {
class OAuthStore;
}

namespace quorvel::app {

// The iCloud alias service as the relay import hands it web sessions.
class RelayICloudSessions final : public relay::ICloudSessions {
 public:
  explicit RelayICloudSessions(std::shared_ptr<icloud::Service> icloud)
      : icloud_(std::move(icloud)) {}
  Error ImportSession(const Context& ctx, std::string_view accountID, std::string_view host,
                      std::string_view appleID,
                      const std::map<std::string, std::string>& cookies) override;

 private:
  std::shared_ptr<icloud::Service> icloud_;
};

// The token prefixes of the relay service this program is built for.
relay::Config RelayConfig();

// `accounts` must outlive the relay service's imports; the caller keeps it.
std::shared_ptr<relay::Service> BuildRelay(std::shared_ptr<credentials::OAuthStore> sessions,
                                           std::shared_ptr<sqlite::Store> store,
                                           const std::shared_ptr<accounts::Service>& accounts);

}  // namespace quorvel::app
