// The outgoing sender for every account: relay accounts send through the
// instance, all others through the local sender unchanged.
#pragma once

#include <memory>

#include "modules/outgoing/interfaces.h"
#include "modules/relay/remote.h"

namespace quorvel::relay {

class SendRouter final : public outgoing::Sender {
 public:
  SendRouter(std::shared_ptr<outgoing::Sender> local, std::shared_ptr<Mailboxes> relay)
      : local_(std::move(local)), relay_(std::move(relay)) {}

  // The secret is not used for relay accounts: the instance holds theirs.
  Error Send(const Context& ctx, const outgoing::Delivery& delivery,
             std::string_view secret) override {
    if (delivery.Account.Provider == kProvider) return relay_->Send(ctx, delivery);
    return local_->Send(ctx, delivery, secret);
  }

 private:
  std::shared_ptr<outgoing::Sender> local_;
  std::shared_ptr<Mailboxes> relay_;
};

}  // namespace quorvel::relay
