/*
 * Converts a Draft to JSON text and back. DraftJSON dumps the object that ToJSON builds;
 * ParseDraftJSON parses the text, lets ReadJSON fill a draft and then asks the reader for errors.
 * Both directions must use the same keys, or saved drafts lose members.
 */
#include "modules/outgoing/json.h"

namespace quorvel::outgoing {

json::ObjectWriter ToJSON(const Draft& draft) {
  json::ObjectWriter w;
  w.Field("attachmentIds", draft.AttachmentIDs)
      .Field("id", draft.ID)
      .Field("accountId", draft.AccountID)
      .Field("revision", draft.Revision)
      .Field("to", draft.To)
      .Field("cc", draft.CC)
      .Field("bcc", draft.BCC)
      .Field("subject", draft.Subject)
      .Field("body", draft.Body)
      .Field("replyId", draft.ReplyID)
      .Field("state", draft.State)
      .Field("updatedAt", draft.UpdatedAt)
      .Field("messageId", draft.MessageID);
  return w;
}

void ReadJSON(json::ObjectReader& reader, Draft& draft) {
  reader.Get("attachmentIds", draft.AttachmentIDs)
      .Get("id", draft.ID)
      .Get("accountId", draft.AccountID)
      .Get("revision", draft.Revision)
      .Get("to", draft.To)
      .Get("cc", draft.CC)
      .Get("bcc", draft.BCC)
      .Get("subject", draft.Subject)
      .Get("body", draft.Body)
      .Get("replyId", draft.ReplyID)
      .Get("state", draft.State)
      .Get("updatedAt", draft.UpdatedAt)
      .Get("messageId", draft.MessageID);
}

std::string DraftJSON(const Draft& draft) {
  return ToJSON(draft).Dump();
}

Result<Draft> ParseDraftJSON(std::string_view text) {
  // Text that is not acceptable JSON, or is longer than kMaxDraftJSON, ends here with the parser's
  // error.
  auto reader = json::Parse(text, kMaxDraftJSON, json::Mode::Lenient);
  if (!reader) return reader.error();
  Draft draft;
  ReadJSON(*reader, draft);
  // ReadJSON returns nothing, so a member of the wrong type is reported only here; the partly
  // filled draft is then dropped.
  if (Error err = reader->Finish()) return err;
  return draft;
}

}  // namespace quorvel::outgoing
