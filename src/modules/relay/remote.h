// The relay mailbox operations: an account's inbox read page by page from the
// instance (with the page checks), message content fetched once on first
// opening, read state written back, attachment lists and bytes, and sending
// through the instance with an idempotency key per draft revision. Every
// operation first checks that the account is a connected relay account with a
// link, and authorises the link's connection.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "modules/accounts/receiving.h"
#include "modules/attachments/interfaces.h"
#include "modules/outgoing/interfaces.h"
#include "modules/relay/remote_api.h"
#include "modules/relay/remote_message.h"

namespace quorvel::relay {

class Mailboxes final : public accounts::RemoteMailReceiver, public attachments::RemoteReceiver {
 public:
  Mailboxes(std::shared_ptr<RemoteStore> store, std::shared_ptr<Connections> connections,
            std::shared_ptr<const outgoing::AddressParser> addresses);
  Mailboxes(const Mailboxes&) = delete;
  Mailboxes& operator=(const Mailboxes&) = delete;

  accounts::ReceiveOutcome ReceiveRemote(const Context& ctx, const accounts::Record& record,
                                         const Deliver& deliver) override;
  Result<mail::Message> RefreshRemote(const Context& ctx, const accounts::Record& record,
                                      const mail::MessageKey& key) override;
  Error SetRemoteUnread(const Context& ctx, const accounts::Record& record,
                        const mail::MessageKey& key, bool unread) override;

  Result<std::vector<attachments::File>> ListRemoteFiles(const Context& ctx,
                                                         const mail::MessageKey& key) override;
  Result<attachments::Content> FetchRemoteFile(const Context& ctx, const attachments::Key& key,
                                               const attachments::File& file,
                                               const attachments::Progress& progress) override;

  // Sends the delivery's draft through the instance (remote_send.cpp). No
  // error: accepted. SEND_UNCERTAIN (joined with the cause): it may have been.
  // A definite refusal (401, 403, 404, 429) is the relay failure itself.
  Error Send(const Context& ctx, const outgoing::Delivery& delivery);

 private:
  // A connected relay account with its link and an authorised session.
  struct Linked {
    accounts::Record Record;
    relay::Link Link;
    Bearer Session;
  };
  struct Detail {
    RemoteMessage Message;
    std::string UUID;
    Linked Account;
  };

  Result<Linked> linked(const Context& ctx, std::string_view accountID);
  // The instance's copy of a stored relay message, checked to be that
  // message of the link's mailbox.
  Result<Detail> detail(const Context& ctx, std::string_view accountID, std::string_view localID);

  std::shared_ptr<RemoteStore> store_;
  std::shared_ptr<Connections> connections_;
  std::shared_ptr<const outgoing::AddressParser> addresses_;
};

// Percent-encodes every byte outside RFC 3986's unreserved characters, so the
// result fits a query value and a path segment alike.
std::string EscapeComponent(std::string_view text);

}  // namespace quorvel::relay
