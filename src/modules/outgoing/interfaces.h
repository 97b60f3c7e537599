// What the outgoing service needs from outside: the store (Repository), the
// account service's reply source (ReplySource), an RFC 5322 address-list
// parser with RFC 2047 decoding of display names (AddressParser), and the
// Sender that delivers one composed message.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/result.h"
#include "modules/accounts/records.h"
#include "modules/attachments/interfaces.h"
#include "modules/mail/records.h"
#include "modules/outgoing/records.h"

namespace quorvel::outgoing {

class Repository {
 public:
  virtual ~Repository() = default;
  // NOT_FOUND when no account has the identifier.
  virtual Result<accounts::Record> AccountRecord(const Context& ctx, std::string_view id) = 0;
  // NOT_FOUND when no message has the key.
  virtual Result<mail::Message> Get(const Context& ctx, const mail::MessageKey& key) = 0;
  // NOT_FOUND when no draft has the key.
  virtual Result<Draft> LoadDraft(const Context& ctx, const mail::MessageKey& key) = 0;
  // Writes the draft with the next revision and projects it into the drafts
  // folder, in one transaction. DRAFT_CONFLICT comes with the stored draft.
  virtual DraftOutcome SaveDraft(const Context& ctx, const Draft& draft) = 0;
  // The files stored under a message key (a draft's imported attachments).
  virtual Result<attachments::FileListing> FileList(const Context& ctx,
                                                    const mail::MessageKey& key) = 0;
  // ATTACHMENT_UNAVAILABLE when the content is not cached.
  virtual Result<attachments::Content> FileData(const Context& ctx,
                                                const attachments::Key& key) = 0;
  // Moves a "draft" or "failed" draft of the request's revision to
  // "sending" with the next revision and a new Message-ID, in one committed
  // transaction. DRAFT_CONFLICT comes with the stored draft.
  virtual DraftOutcome ClaimDraft(const Context& ctx, const SendRequest& request) = 0;
  // Records the outcome ("sent", "failed" or "uncertain") of a claimed
  // draft, its revision unchanged. DRAFT_CONFLICT comes with the stored draft.
  virtual DraftOutcome FinishDraft(const Context& ctx, const Draft& draft,
                                   std::string_view state) = 0;
};

// The stored message with its reply headers (fetched from the server when
// they were never stored).
class ReplySource {
 public:
  virtual ~ReplySource() = default;
  virtual Result<mail::Message> Source(const Context& ctx, const mail::MessageKey& key) = 0;
};

// One address of a list: the display name decoded (empty when none) and the
// address with its local part unquoted.
struct Mailbox {
  std::string Name;
  std::string Address;

  bool operator==(const Mailbox&) const = default;
};

class AddressParser {
 public:
  virtual ~AddressParser() = default;
  // nullopt when the text is not a well-formed address list.
  virtual std::optional<std::vector<Mailbox>> ParseAddressList(std::string_view text) const = 0;
};

// Delivers one message. The secret is the account's password, a custom
// account's combined secret, or a Microsoft access token; the caller owns and
// wipes it. No error: delivered. SEND_UNCERTAIN (alone or joined with the
// cause): it may have been delivered. Any other error: it was not delivered.
class Sender {
 public:
  virtual ~Sender() = default;
  virtual Error Send(const Context& ctx, const Delivery& delivery, std::string_view secret) = 0;
};

}  // namespace quorvel::outgoing
