// The statements behind drafts: loading one, saving one under its optimistic
// revision, claiming and finishing its sending, recovering sends a stopped
// program left behind, and projecting a draft into the messages table (folder
// "drafts", or "sent" once sent) so that the ordinary mailbox lists show it. The
// projection is an upsert that changes the row in place: the draft's
// attachment rows hang off that row and would cascade away with a delete.
#include <charconv>

#include "adapters/storage/sqlite/store.h"
#include "adapters/storage/sqlite/store_internal.h"
#include "core/codes.h"
#include "core/time.h"
#include "core/utf8.h"
#include "modules/attachments/errors.h"
#include "modules/attachments/json.h"
#include "modules/mail/json.h"
#include "modules/outgoing/errors.h"
#include "modules/outgoing/json.h"
#include "modules/outgoing/message_id.h"

namespace quorvel::sqlite {
namespace {

using outgoing::Draft;

constexpr std::size_t kPreviewLength = 100;
constexpr std::string_view kBlankSubject = "（无主题）";

// The stored draft, or nullopt when no row has the key. The state and
// revision columns are authoritative: the payload may hold older values.
Result<std::optional<Draft>> readDraft(Lease& lease, const mail::MessageKey& key) {
  Statement select(lease,
                   "SELECT payload, state, revision FROM outgoing WHERE account_id=? AND id=?");
  select.BindAll(key.AccountID, key.ID);
  auto row = select.Step();
  if (!row) return row.error();
  if (!*row) return std::optional<Draft>();
  auto draft = outgoing::ParseDraftJSON(select.Text(0));
  if (!draft) return Wrap("draft payload", draft.error());
  draft->State = select.String(1);
  draft->Revision = select.Int(2);
  return std::optional<Draft>(std::move(*draft));
}

// "%.1f KB" of the size in KiB, whatever the locale.
std::string SizeText(std::int64_t bytes) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer,
                                 static_cast<double>(bytes) / 1024.0, std::chars_format::fixed, 1);
  (void)ec;
  return std::string(buffer, end) + " KB";
}

// One display line per attachment identifier, in order, from the cached file.
Result<std::vector<mail::Attachment>> displayLines(Lease& lease, const Draft& draft) {
  std::vector<mail::Attachment> lines;
  for (const std::string& id : draft.AttachmentIDs.value_or(std::vector<std::string>{})) {
    Statement select(lease,
                     "SELECT metadata FROM attachment_files WHERE account_id=? AND message_id=? "
                     "AND id=? AND data IS NOT NULL");
    select.BindAll(draft.AccountID, draft.ID, id);
    auto row = select.Step();
    if (!row) return row.error();
    if (!*row) return attachments::kAttachmentUnavailable;
    auto file = attachments::ParseFileJSON(select.Text(0));
    if (!file) return Wrap("attachment metadata", file.error());
    lines.push_back({file->Name, SizeText(file->Bytes), file->Type});
  }
  return lines;
}

// Writes the draft as a message row of the same account and identifier,
// inside the caller's transaction. An existing row keeps its unread and
// starred flags and its content version.
Error projectDraft(Lease& lease, const Draft& draft) {
  auto lines = displayLines(lease, draft);
  if (!lines) return lines.error();
  const bool hasAttachments = !lines->empty();

  mail::Message summary;
  summary.DeliveryState = draft.State;
  summary.ID = draft.ID;
  summary.AccountID = draft.AccountID;
  summary.Sender = "我";
  summary.Address = draft.To;
  summary.Initials = "我";
  summary.Color = "sage";
  summary.Subject = utf8::Trim(draft.Subject).empty() ? std::string(kBlankSubject) : draft.Subject;
  summary.Preview = utf8::Clip(draft.Body, kPreviewLength);
  summary.ReceivedAt = draft.UpdatedAt;
  summary.Folder = draft.State == outgoing::kStateSent ? "sent" : "drafts";
  summary.Body = std::vector<std::string>{};
  summary.ContentVersion = 1;
  summary.Attachments = std::move(*lines);

  const std::string body = mail::Encode(std::vector<std::string>{draft.Body});
  const std::string search = utf8::Lower(draft.To + " " + draft.Subject + " " + draft.Body);
  Statement upsert(lease,
                   "INSERT INTO messages(account_id,id,received_at,unread,starred,folder,summary,"
                   "body,search_text,content_version,has_attachments) "
                   "VALUES(?,?,?,0,0,?,?,?,?,1,?) ON CONFLICT(account_id,id) DO UPDATE SET "
                   "received_at=excluded.received_at,folder=excluded.folder,"
                   "summary=excluded.summary,body=excluded.body,search_text=excluded.search_text,"
                   "has_attachments=excluded.has_attachments");
  upsert.BindAll(draft.AccountID, draft.ID, draft.UpdatedAt, summary.Folder, mail::Encode(summary),
                 body, search, hasAttachments);
  return upsert.Run();
}

bool Editable(std::string_view state) {
  return state == outgoing::kStateDraft || state == outgoing::kStateFailed;
}

// Rewrites the row of a stored draft with its new state, revision and
// payload, and its projection, inside the caller's transaction.
Error writeDraft(Lease& lease, Draft& draft) {
  draft.UpdatedAt = FormatRFC3339(Now());
  Statement update(lease,
                   "UPDATE outgoing SET state=?,revision=?,payload=? WHERE account_id=? AND id=?");
  update.BindAll(draft.State, draft.Revision, outgoing::DraftJSON(draft), draft.AccountID,
                 draft.ID);
  if (Error err = update.Run()) return err;
  return projectDraft(lease, draft);
}

// A transaction that gives back a draft, and the stored one beside
// DRAFT_CONFLICT.
template <class Body>
outgoing::DraftOutcome DraftTransaction(Connection& db, const Context& ctx, Body body) {
  Draft current;
  auto written = InTransaction(db, ctx, [&](Lease& lease) { return body(lease, current); });
  if (!written) {
    if (written.error().Is(outgoing::kDraftConflict)) return {std::move(current), written.error()};
    return {{}, written.error()};
  }
  return {std::move(*written), {}};
}

}  // namespace

Result<Draft> Store::LoadDraft(const Context& ctx, const mail::MessageKey& key) {
  return WithConnection(*db_, ctx, [&](Lease& lease) -> Result<Draft> {
    auto stored = readDraft(lease, key);
    if (!stored) return stored.error();
    if (!*stored) return kNotFound;
    return std::move(**stored);
  });
}

outgoing::DraftOutcome Store::SaveDraft(const Context& ctx, const Draft& draft) {
  return DraftTransaction(*db_, ctx, [&](Lease& lease, Draft& current) -> Result<Draft> {
    auto stored = readDraft(lease, {draft.AccountID, draft.ID});
    if (!stored) return stored.error();
    std::int64_t revision = 0;
    if (*stored) {
      if ((*stored)->Revision != draft.Revision || !Editable((*stored)->State)) {
        current = std::move(**stored);
        return outgoing::kDraftConflict;
      }
      revision = (*stored)->Revision;
    } else if (draft.Revision != 0) {
      current = draft;
      return outgoing::kDraftConflict;
    }
    Draft next = draft;
    next.Revision = revision + 1;
    next.State = std::string(outgoing::kStateDraft);
    next.MessageID.clear();
    next.UpdatedAt = FormatRFC3339(Now());
    Statement write(lease,
                    "INSERT INTO outgoing(account_id,id,revision,state,payload) VALUES(?,?,?,?,?) "
                    "ON CONFLICT(account_id,id) DO UPDATE SET revision=excluded.revision,"
                    "state=excluded.state,payload=excluded.payload");
    write.BindAll(next.AccountID, next.ID, next.Revision, next.State, outgoing::DraftJSON(next));
    if (Error err = write.Run()) return err;
    if (Error err = projectDraft(lease, next)) return err;
    return next;
  });
}

outgoing::DraftOutcome Store::ClaimDraft(const Context& ctx, const outgoing::SendRequest& request) {
  return DraftTransaction(*db_, ctx, [&](Lease& lease, Draft& current) -> Result<Draft> {
    auto stored = readDraft(lease, request.Key);
    if (!stored) return stored.error();
    if (!*stored) return kNotFound;
    Draft draft = std::move(**stored);
    if (draft.Revision != request.Revision || !Editable(draft.State)) {
      current = std::move(draft);
      return outgoing::kDraftConflict;
    }
    draft.Revision += 1;
    draft.State = std::string(outgoing::kStateSending);
    draft.MessageID = outgoing::NewMessageID(draft.ID, Now());
    if (Error err = writeDraft(lease, draft)) return err;
    return draft;
  });
}

outgoing::DraftOutcome Store::FinishDraft(const Context& ctx, const Draft& draft,
                                          std::string_view state) {
  if (state != outgoing::kStateSent && state != outgoing::kStateFailed &&
      state != outgoing::kStateUncertain) {
    return {{}, outgoing::kOutgoingInvalid};
  }
  return DraftTransaction(*db_, ctx, [&](Lease& lease, Draft& current) -> Result<Draft> {
    auto stored = readDraft(lease, {draft.AccountID, draft.ID});
    if (!stored) return stored.error();
    if (!*stored) return kNotFound;
    Draft finished = std::move(**stored);
    if (finished.State != outgoing::kStateSending || finished.Revision != draft.Revision) {
      current = std::move(finished);
      return outgoing::kDraftConflict;
    }
    finished.State = std::string(state);
    if (Error err = writeDraft(lease, finished)) return err;
    return finished;
  });
}

Error Store::RecoverOutgoing(const Context& ctx) {
  return InTransaction(*db_, ctx, [&](Lease& lease) -> Error {
    if (Error err = lease.Exec("UPDATE outgoing SET state='uncertain' WHERE state='sending'")) {
      return err;
    }
    return lease.Exec(
        "UPDATE messages SET summary=json_set(summary,'$.deliveryState','uncertain') "
        "WHERE EXISTS(SELECT 1 FROM outgoing WHERE outgoing.account_id=messages.account_id "
        "AND outgoing.id=messages.id AND outgoing.state='uncertain')");
  });
}

}  // namespace quorvel::sqlite
