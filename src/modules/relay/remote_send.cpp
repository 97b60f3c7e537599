// Sending through the relay: only what the instance's API can carry (one
// plain-text body, no copies, no files), an idempotency key per draft
// revision so that a retried request is not sent twice, and the outcome read
// as accepted, refused or uncertain.
#include <array>

#include "core/codes.h"
#include "core/json.h"
#include "core/utf8.h"
#include "core/uuid.h"
#include "modules/outgoing/errors.h"
#include "modules/relay/remote.h"

namespace quorvel::relay {
namespace {

constexpr std::size_t kMaxBody = 50000;
// Statuses after which the instance has certainly not taken the message.
constexpr std::array<int, 4> kRefusals = {401, 403, 404, 429};

bool Blank(std::string_view text) {
  return utf8::Trim(text).empty();
}

}  // namespace

Error Mailboxes::Send(const Context& ctx, const outgoing::Delivery& delivery) {
  const outgoing::Draft& draft = delivery.Draft;
  if (!Blank(draft.CC) || !Blank(draft.BCC) || !delivery.Attachments.empty() ||
      (draft.AttachmentIDs && !draft.AttachmentIDs->empty())) {
    return outgoing::kSendUnsupported;
  }
  if (draft.Body.size() > kMaxBody || Blank(draft.Subject)) return outgoing::kOutgoingInvalid;
  auto account = linked(ctx, delivery.Account.ID);
  if (!account) return account.error();
  auto recipients = addresses_->ParseAddressList(draft.To);
  if (!recipients || recipients->empty()) return outgoing::kOutgoingInvalid;
  std::string to;
  for (const auto& mailbox : *recipients) {
    if (!to.empty()) to += ", ";
    to += mailbox.Address;
  }

  std::string path = "/api/messages";
  if (!draft.ReplyID.empty()) {
    auto replied = detail(ctx, delivery.Account.ID, draft.ReplyID);
    if (!replied) return replied.error();
    if (recipients->size() != 1 ||
        utf8::Lower(recipients->front().Address) != utf8::Lower(ReplyAddress(replied->Message))) {
      return outgoing::kSendUnsupported;
    }
    path += "/" + replied->UUID + "/reply";
  }

  json::ObjectWriter body;
  body.Field("mailboxAddress", account->Record.Account.Email)
      .Field("to", to)
      .Field("subject", draft.Subject)
      .Field("text", draft.Body)
      .Field("idempotencyKey", draft.ID + "-" + std::to_string(draft.Revision));
  SendAnswer sent;
  const AnswerReader read = [&sent](json::ObjectReader& r) { ReadSendAnswer(r, sent); };
  if (Error err = connections_->JSON(ctx, account->Session, "POST", path, &body, &read)) {
    const int status = connections_->FailureStatus(err);
    for (int refusal : kRefusals) {
      if (status == refusal) return err;
    }
    // A conflict, a server error, a broken connection, a time-out or an
    // unreadable answer may all follow a send the instance went on with.
    return Error::Join({Error(outgoing::kSendUncertain), err});
  }
  if (!ValidUUID(sent.ID) || (sent.Status != "sent" && sent.Status != "processing")) {
    return outgoing::kSendUncertain;
  }
  return {};
}

}  // namespace quorvel::relay
