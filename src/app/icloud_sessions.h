// What the composition root puts between the iCloud alias service and the
// rest: the protected "icloud-privacy" folder as the service's session store,
// and the account service's remote hook that forgets an iCloud account's
// session when the account is disconnected (before handing on to the relay's
// hook, when there is one).
#pragma once

#include <memory>

#include "adapters/credentials/oauth_store.h"
#include "modules/accounts/interfaces.h"
#include "modules/icloud/interfaces.h"
#include "modules/icloud/service.h"

namespace quorvel::app {

class ICloudSessionStore final : public icloud::SessionStore {
 public:
  explicit ICloudSessionStore(std::shared_ptr<credentials::OAuthStore> files)
      : files_(std::move(files)) {}

  Result<SecureBuffer> Get(const Context& ctx, std::string_view accountID) override;
  Error Put(const Context& ctx, std::string_view accountID, std::string_view bytes) override;
  Error Delete(const Context& ctx, std::string_view accountID) override;

 private:
  std::shared_ptr<credentials::OAuthStore> files_;
};

class ICloudDisconnect final : public accounts::RemoteReceiver {
 public:
  // `next` may be null.
  ICloudDisconnect(std::shared_ptr<icloud::Service> icloud,
                   std::shared_ptr<accounts::RemoteReceiver> next)
      : icloud_(std::move(icloud)), next_(std::move(next)) {}

  Error DisconnectRemote(const Context& ctx, const accounts::Record& record) override;

 private:
  std::shared_ptr<icloud::Service> icloud_;
  std::shared_ptr<accounts::RemoteReceiver> next_;
};

}  // namespace quorvel::app
