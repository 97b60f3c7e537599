// Receiving for the account service: a receive run of one account (credentials,
// cursor, the receiver, each message stored as it arrives, the read-state pass
// and the finish mark), the read-state pass itself, and the mailbox's
// read-state updater that changes the server's seen flag before the stored one.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "modules/accounts/failure_codes.h"
#include "modules/accounts/receiving.h"
#include "modules/accounts/service.h"
#include "modules/mail/repository.h"

namespace quorvel::accounts {

class Receiving final : public mail::ReadStateUpdater {
 public:
  // The store and the receiver are the service's own; their receive and
  // read-state capabilities are asked for at each call.
  explicit Receiving(std::shared_ptr<Service> service)
      : owner_(std::move(service)), service_(*owner_) {}
  Receiving(const Receiving&) = delete;
  Receiving& operator=(const Receiving&) = delete;

  using OnIncoming = std::function<void(const Incoming&)>;
  // The result is kept also when the run ends with an error.
  ReceiveOutcome Receive(const Context& ctx, std::string_view accountID,
                         const OnIncoming& onIncoming);

  Result<mail::Message> UpdateReadState(const Context& ctx,
                                        const mail::UpdateRequest& request) override;

  // Copies the server's seen flags of the account's stored inbox messages.
  Error syncReadStates(const Context& ctx, std::string_view accountID);

 private:
  // The pass over the receiver's own connection (`onRun`) or, when null,
  // over one of its own.
  Error readStatePass(const Context& ctx, std::string_view accountID,
                      const MailReceiver::PassOnRun* onRun);
  Result<mail::Message> updateRemoteReadState(const Context& ctx,
                                              const mail::UpdateRequest& request);
  // One page of a relay account, under the account's read-state lock.
  ReceiveOutcome receiveRemote(const Context& ctx, const Record& record,
                               const OnIncoming& onIncoming);

  std::shared_ptr<Service> owner_;
  Service& service_;
};

}  // namespace quorvel::accounts
