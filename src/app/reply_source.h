// The account service as the outgoing service's reply source: the stored
// message with its reply headers, fetched from the server when it has none.
#pragma once

#include <memory>

#include "modules/accounts/service.h"
#include "modules/outgoing/interfaces.h"

namespace quorvel::app {

class AccountReplySource final : public outgoing::ReplySource {
 public:
  explicit AccountReplySource(std::shared_ptr<accounts::Service> accounts)
      : accounts_(std::move(accounts)) {}

  Result<mail::Message> Source(const Context& ctx, const mail::MessageKey& key) override;

 private:
  std::shared_ptr<accounts::Service> accounts_;
};

}  // namespace quorvel::app
