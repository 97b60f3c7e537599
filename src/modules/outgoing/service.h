// The outgoing service: loads and saves drafts (validated, with their account,
// attachments and answered message checked before the store writes them under
// an optimistic revision), prepares replies, and sends a draft through the
// claim-send-finish state machine (send.cpp). It sees the store, the account
// vault, the sender, the reply source and the address parser only through
// interfaces.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/result.h"
#include "core/sync.h"
#include "modules/accounts/vault.h"
#include "modules/mail/records.h"
#include "modules/outgoing/interfaces.h"
#include "modules/outgoing/records.h"

namespace quorvel::outgoing {

// The providers whose accounts can send; any other is SEND_UNSUPPORTED.
bool SendingProvider(std::string_view provider);

// "Re: " before a subject that does not already begin with "re:" in any
// letter case; at most 200 characters either way.
std::string replySubject(std::string_view subject);

class Service {
 public:
  // Sends of the whole process that may run at once; a further one is busy.
  static constexpr std::size_t kSendSlots = 2;

  Service(std::shared_ptr<Repository> repo, std::shared_ptr<accounts::Vault> vault,
          std::shared_ptr<Sender> sender, std::shared_ptr<ReplySource> replies,
          std::shared_ptr<const AddressParser> addresses);
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // OUTGOING_INVALID for a malformed key, NOT_FOUND for no such draft.
  Result<Draft> Load(const Context& ctx, const mail::MessageKey& key) const;
  // The saved draft; on DRAFT_CONFLICT the stored one beside the error.
  DraftOutcome Save(const Context& ctx, const Draft& draft) const;
  // A new, unsaved draft answering the received message: addressed to its
  // Reply-To (else its sender) in decoded form, with the reply subject.
  Result<Draft> Reply(const Context& ctx, const mail::MessageKey& key) const;

  // Claims the draft (on disk before the sender is called), hands it to the
  // sender and records the outcome: "sent", "failed" or "uncertain". The
  // draft comes back beside most errors (empty for a malformed request, a
  // busy refusal or a failed load). A draft already sent is returned as it is.
  DraftOutcome Send(const Context& ctx, const SendRequest& request);

  const AddressParser& addresses() const { return *addresses_; }

 private:
  Error sendingAccount(const Context& ctx, std::string_view accountID) const;
  Error validateFiles(const Context& ctx, const Draft& draft) const;
  // Steps of Send before the claim: they only read.
  Result<std::string> secretFor(const Context& ctx, const accounts::Record& record) const;
  Result<std::vector<attachments::Content>> files(const Context& ctx, const Draft& draft) const;
  DraftOutcome sendClaimed(const Context& ctx, const SendRequest& request);

  std::shared_ptr<Repository> repo_;
  std::shared_ptr<accounts::Vault> vault_;
  std::shared_ptr<Sender> sender_;
  std::shared_ptr<ReplySource> replies_;
  std::shared_ptr<const AddressParser> addresses_;
  Semaphore workers_{kSendSlots};
};

}  // namespace quorvel::outgoing
