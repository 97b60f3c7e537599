// The receiver the account and attachment services hold: every call goes to
// the POP3 receiver when the profile's custom configuration says "pop3" and
// to the IMAP receiver otherwise; a custom account's check also tests its
// SMTP server, once the incoming side has passed.
#pragma once

#include <memory>

#include "adapters/providers/imap/receiver.h"
#include "adapters/providers/pop3/receiver.h"
#include "adapters/providers/smtp/sender.h"
#include "modules/accounts/content.h"
#include "modules/accounts/interfaces.h"
#include "modules/accounts/receiving.h"
#include "modules/attachments/interfaces.h"

namespace quorvel::custom {

// Whether the profile's calls go to POP3.
bool UsesPOP3(const accounts::Profile& profile);

class Receiver final : public accounts::Receiver,
                       public accounts::MailReceiver,
                       public accounts::ContentReceiver,
                       public accounts::ReplyHeaderReceiver,
                       public accounts::ReadStateReceiver,
                       public attachments::Receiver {
 public:
  Receiver(std::shared_ptr<imap::Receiver> imap, std::shared_ptr<pop3::Receiver> pop,
           std::shared_ptr<smtp::Sender> sender)
      : imap_(std::move(imap)), pop_(std::move(pop)), sender_(std::move(sender)) {}

  // The incoming check; for "custom" accounts then the SMTP check, with
  // CUSTOM_INCOMING_FAILED or CUSTOM_SMTP_FAILED in place of the detailed
  // reason (POP3_UIDL_REQUIRED and the caller's own end pass unchanged).
  Error Check(const Context& ctx, const accounts::Profile& profile,
              std::string_view secret) override;
  accounts::ReceiveOutcome Receive(const Context& ctx, const accounts::Profile& profile,
                                   std::string_view secret, const accounts::Cursor& cursor,
                                   const Deliver& deliver, const Commit& commit,
                                   const AfterRun& afterRun) override;
  Result<mail::Message> FetchContent(const Context& ctx, const accounts::Profile& profile,
                                     std::string_view secret, std::uint32_t uidValidity,
                                     std::uint32_t uid) override;
  // POP3 has no command for a few header fields: the message is fetched whole.
  Result<mail::ReplyHeaders> FetchReplyHeaders(const Context& ctx, const accounts::Profile& profile,
                                               std::string_view secret, std::uint32_t uidValidity,
                                               std::uint32_t uid) override;
  // Always IMAP: its adapter refuses a POP3 configuration.
  Error SetUnread(const Context& ctx, const accounts::Profile& profile, std::string_view secret,
                  std::uint32_t uidValidity, std::uint32_t uid, bool unread) override;
  // POP3 servers keep no flags: success at once, without any traffic.
  Error SyncReadStates(const Context& ctx, const accounts::Profile& profile,
                       std::string_view secret, const Pass& pass) override;
  Result<std::vector<attachments::File>> ListFiles(const Context& ctx,
                                                   const accounts::Profile& profile,
                                                   std::string_view secret,
                                                   std::uint32_t uidValidity,
                                                   std::uint32_t uid) override;
  Result<attachments::Content> FetchFile(const Context& ctx, const accounts::Profile& profile,
                                         std::string_view secret, std::uint32_t uidValidity,
                                         std::uint32_t uid, const attachments::File& file,
                                         const attachments::Progress& progress) override;

 private:
  std::shared_ptr<imap::Receiver> imap_;
  std::shared_ptr<pop3::Receiver> pop_;
  std::shared_ptr<smtp::Sender> sender_;
};

}  // namespace quorvel::custom
