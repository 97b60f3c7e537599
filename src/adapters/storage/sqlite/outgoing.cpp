// The statements behind drafts: loading one, saving one under its optimistic
// revision, and projecting it into the messages table (folder "drafts", or
// "sent" once sent) so that the ordinary mailbox lists show it. The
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

  const std::string body = mail::Dump(mail::Json(std::vector<std::string>{draft.Body}));
  const std::string search = utf8::Lower(draft.To + " " + draft.Subject + " " + draft.Body);
  Statement upsert(lease,
                   "INSERT INTO messages(account_id,id,received_at,unread,starred,folder,summary,"
                   "body,search_text,content_version,has_attachments) "
                   "VALUES(?,?,?,0,0,?,?,?,?,1,?) ON CONFLICT(account_id,id) DO UPDATE SET "
                   "received_at=excluded.received_at,folder=excluded.folder,"
                   "summary=excluded.summary,body=excluded.body,search_text=excluded.search_text,"
                   "has_attachments=excluded.has_attachments");
  upsert.BindAll(draft.AccountID, draft.ID, draft.UpdatedAt, summary.Folder,
                 mail::Dump(mail::Json(summary)), body, search, hasAttachments);
  return upsert.Run();
}

bool Editable(std::string_view state) {
  return state == outgoing::kStateDraft || state == outgoing::kStateFailed;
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
  // What a refused save returns beside DRAFT_CONFLICT.
  Draft current;
  auto saved = InTransaction(*db_, ctx, [&](Lease& lease) -> Result<Draft> {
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
  if (!saved) {
    if (saved.error().Is(outgoing::kDraftConflict)) return {std::move(current), saved.error()};
    return {{}, saved.error()};
  }
  return {std::move(*saved), {}};
}

}  // namespace quorvel::sqlite
