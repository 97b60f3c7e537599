#include "app/reply_source.h"

namespace quorvel::app {

Result<mail::Message> AccountReplySource::Source(const Context& ctx, const mail::MessageKey& key) {
  auto outcome = accounts_->ReplySource(ctx, key.AccountID, key.ID);
  // A reply is addressed from the headers: without them it is refused, even
  // though the stored message comes with the error.
  if (outcome.Err) return outcome.Err;
  return std::move(outcome.Message);
}

}  // namespace quorvel::app
