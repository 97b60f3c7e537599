// The relay's device sessions in the protected-file store (the "quorvel"
// folder of the data directory): one file per connection identifier.
#pragma once

#include <memory>

#include "adapters/credentials/oauth_store.h"
#include "modules/relay/interfaces.h"

namespace quorvel::relayclient {

class SessionStore : public relay::SessionStore {
 public:
  explicit SessionStore(std::shared_ptr<credentials::CustomStore> files)
      : files_(std::move(files)) {}

  Result<SecureBuffer> Get(const Context& ctx, std::string_view connectionID) override;
  Error Put(const Context& ctx, std::string_view connectionID, std::string_view bytes) override;
  Error Delete(const Context& ctx, std::string_view connectionID) override;

 private:
  std::shared_ptr<credentials::CustomStore> files_;
};

}  // namespace quorvel::relayclient
