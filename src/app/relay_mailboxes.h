// The relay's mailbox side as start-up wires it: the mailbox operations over
// the relay service's connections (its authorisation with the refresh rule,
// then the relay client's requests with the session's bearer token).
#pragma once

#include <memory>

#include "modules/relay/remote.h"
#include "modules/relay/service.h"

namespace quorvel::sqlite {
class Store;
}

namespace quorvel::app {

class RelayConnections final : public relay::Connections {
 public:
  RelayConnections(std::shared_ptr<relay::Service> service, std::shared_ptr<relay::API> api)
      : service_(std::move(service)), api_(std::move(api)) {}

  Result<relay::Bearer> Authorize(const Context& ctx, std::string_view connectionID) override;
  Error JSON(const Context& ctx, const relay::Bearer& bearer, std::string_view method,
             std::string_view path, const json::ObjectWriter* body,
             const relay::AnswerReader* read) override;
  Result<std::string> Download(const Context& ctx, const relay::Bearer& bearer,
                               std::string_view path, std::size_t limit) override;
  int FailureStatus(const Error& err) const override;

 private:
  std::shared_ptr<relay::Service> service_;
  std::shared_ptr<relay::API> api_;
};

// The mailbox side over the relay service's connections, a relay client of
// its own (the same settings as the service's) and the store.
std::shared_ptr<relay::Mailboxes> BuildMailboxes(std::shared_ptr<relay::Service> relay,
                                                 std::shared_ptr<sqlite::Store> store);

}  // namespace quorvel::app
