// What the user writes: the Draft record as the composer edits it and the
// store keeps it (one row per account and draft identifier), its states, a
// draft returned together with the error that refused it, a send request and
// the Delivery a sender is handed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "modules/accounts/records.h"
#include "modules/attachments/records.h"
#include "modules/mail/records.h"

namespace quorvel::outgoing {

// The states of a stored draft: only "draft" and "failed" may be saved again.
inline constexpr std::string_view kStateDraft = "draft";
inline constexpr std::string_view kStateSending = "sending";
inline constexpr std::string_view kStateFailed = "failed";
inline constexpr std::string_view kStateUncertain = "uncertain";
inline constexpr std::string_view kStateSent = "sent";

inline constexpr std::string_view kDraftPrefix = "draft-";

struct Draft {
  // nullopt is written as JSON null, an empty list as [].
  std::optional<std::vector<std::string>> AttachmentIDs;
  // "draft-" followed by a lower-case UUID.
  std::string ID;
  std::string AccountID;
  // 0 until the first save; raised by every save and by the claim of a send.
  std::int64_t Revision = 0;
  // RFC 5322 address lists as typed.
  std::string To;
  std::string CC;
  std::string BCC;
  std::string Subject;
  std::string Body;
  // The answered message of the same account; empty for a new message.
  std::string ReplyID;
  // Set by the store; ignored on input.
  std::string State;
  std::string UpdatedAt;
  // Given by the claim of a send; cleared by every save.
  std::string MessageID;

  bool operator==(const Draft&) const = default;
};

// A draft and the error that came with it: a refused save returns the stored
// draft beside DRAFT_CONFLICT, other failures an empty draft.
struct DraftOutcome {
  outgoing::Draft Draft;
  Error Err;
};

// A send of the draft under `Key` as the user last saw it.
struct SendRequest {
  mail::MessageKey Key;
  std::int64_t Revision = 0;
};

// What a sender receives for one message; never crosses the bridge.
struct Delivery {
  std::vector<attachments::Content> Attachments;
  // The sending account.
  mail::Account Account;
  // The claimed draft: its MessageID is set.
  outgoing::Draft Draft;
  // The answered message's reply headers.
  std::optional<mail::ReplyHeaders> Reply;
  // The account's custom-server configuration.
  std::optional<accounts::CustomConfig> Custom;
};

}  // namespace quorvel::outgoing
