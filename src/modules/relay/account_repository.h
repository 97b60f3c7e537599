// The mailbox repository of normal mode: the store's, with relay accounts
// listed together with the connection they come from and its origin.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "modules/mail/repository.h"
#include "modules/relay/remote_api.h"

namespace quorvel::relay {

class AccountRepository final : public mail::Repository {
 public:
  // The stored session's origin of a connection; empty when unreadable.
  using LocalOrigin = std::function<std::string(const Context&, std::string_view connectionID)>;

  AccountRepository(std::shared_ptr<mail::Repository> mailbox, std::shared_ptr<RemoteStore> links,
                    LocalOrigin origin)
      : mailbox_(std::move(mailbox)), links_(std::move(links)), origin_(std::move(origin)) {}

  Result<std::vector<mail::Account>> Accounts(const Context& ctx) override;
  Result<mail::Counts> Counts(const Context& ctx, const mail::ListRequest& request) override {
    return mailbox_->Counts(ctx, request);
  }
  Result<mail::Message> Get(const Context& ctx, const mail::MessageKey& key) override {
    return mailbox_->Get(ctx, key);
  }
  Result<mail::Page> List(const Context& ctx, const mail::ListRequest& request) override {
    return mailbox_->List(ctx, request);
  }
  Result<mail::Message> Update(const Context& ctx, const mail::UpdateRequest& request) override {
    return mailbox_->Update(ctx, request);
  }

 private:
  std::shared_ptr<mail::Repository> mailbox_;
  std::shared_ptr<RemoteStore> links_;
  LocalOrigin origin_;
};

}  // namespace quorvel::relay
