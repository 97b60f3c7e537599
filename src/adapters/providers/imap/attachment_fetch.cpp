/*
 * Turns two kinds of UID FETCH reply into attachment data: a BODYSTRUCTURE into a list of files,
 * and one body section into decoded bytes. FetchPart passes each piece the client streams through
 * a decoder into one string; a body the parser kept whole is decoded after the command returns.
 * Both functions use only results that carry the requested UID.
 */
#include "adapters/providers/imap/attachment_fetch.h"

#include <algorithm>

#include "adapters/mime/transfer_decoder.h"
#include "adapters/providers/imap/attachment_structure.h"
#include "core/codes.h"
#include "modules/attachments/errors.h"

namespace quorvel::imap {
namespace {

// The responses of a fetch that belong to `uid`, ignoring unsolicited ones.
std::vector<const FetchResult*> Mine(const std::vector<FetchResult>& results, std::uint32_t uid) {
  std::vector<const FetchResult*> out;
  for (const auto& r : results) {
    if (r.UID() == uid) out.push_back(&r);
  }
  return out;
}

}  // namespace

Result<std::vector<attachments::File>> FetchStructure(const Context& ctx, Client& client,
                                                      std::uint32_t uid) {
  FetchOptions one;
  one.messages = 1;
  auto fetched = client.Fetch(ctx, true, std::to_string(uid), "(UID BODYSTRUCTURE)", one);
  if (!fetched) {
    if (Error err = ctx.Err()) return err;
    return kMessageInvalid;
  }
  auto mine = Mine(*fetched, uid);
  if (mine.size() != 1) return kMessageInvalid;
  const Value* structure = mine[0]->Item("BODYSTRUCTURE");
  if (structure == nullptr) return kMessageInvalid;
  return StructureFiles(*structure);
}

Result<attachments::Content> FetchPart(const Context& ctx, Client& client, std::uint32_t uid,
                                       const attachments::File& file,
                                       const attachments::Progress& progress) {
  if (file.Bytes < 0 || static_cast<std::uint64_t>(file.Bytes) > kMaxAnnouncedAttachment) {
    return attachments::kAttachmentTooLarge;
  }
  // The ID is spliced unquoted into the FETCH items below, so only dotted numbers such as "2.1"
  // may pass; a "]" or a line break would change the command.
  if (!ValidSection(file.ID)) return attachments::kAttachmentInvalid;
  auto decoder = mime::TransferDecoder::For(file.Encoding);
  if (!decoder) return decoder.error();

  const std::int64_t total = file.Bytes;
  std::int64_t current = 0;
  std::string data;
  // Base64 shrinks when decoded, so the announced size is normally room enough. The cap keeps an
  // announced 32 MiB from reserving more than 20 MiB + 1.
  data.reserve(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(total), kMaxDecodedAttachment + 1));
  Error failure;
  bool literal = false;
  FetchOptions options;
  options.messages = 1;
  options.maxBodyLiteral = kMaxEncodedAttachment + 1;
  options.bodySink = [&](std::string_view piece) -> Error {
    literal = true;
    current += static_cast<std::int64_t>(piece.size());
    if (progress) progress(current, total);
    if (static_cast<std::uint64_t>(current) > kMaxEncodedAttachment) {
      // Returning the error stops the fetch; the copy in `failure` tells a refusal by this sink
      // from a network error afterwards.
      return failure = attachments::kAttachmentTooLarge;
    }
    if (Error err = decoder->Feed(piece, data)) return failure = err;
    if (data.size() > kMaxDecodedAttachment) return failure = attachments::kAttachmentTooLarge;
    return {};
  };
  // The byte range caps what the server sends at the encoded bound + 1.
  const std::string items =
      "(UID BODY.PEEK[" + file.ID + "]<0." + std::to_string(kMaxEncodedAttachment + 1) + ">)";
  auto fetched = client.Fetch(ctx, true, std::to_string(uid), items, options);
  if (failure) {
    // The client closed the connection when the sink refused a piece.
    client.Close();
    return failure;
  }
  if (!fetched) {
    if (Error err = ctx.Err()) return err;
    if (fetched.error().Is(kBodyTooLarge)) return attachments::kAttachmentTooLarge;
    return kConnectionFailed;
  }
  bool answered = literal;
  for (const auto* r : Mine(*fetched, uid)) {
    // Item ignores the "<0>" origin the server appends, so "BODY[2]" finds "BODY[2]<0>". A NIL
    // body is no string and leaves the part unanswered.
    if (const Value* body = r->Item("BODY[" + file.ID + "]"); body && body->IsString()) {
      answered = true;
      // A body the parser kept (a short one) rather than streamed.
      if (!body->streamed && !literal) {
        current = static_cast<std::int64_t>(body->text.size());
        if (progress) progress(current, total);
        if (Error err = decoder->Feed(body->text, data)) return err;
      }
    }
  }
  if (!answered) return attachments::kAttachmentUnavailable;
  // Finish also gets `data`, so the decoded bound is checked once more after it.
  decoder->Finish(data);
  if (data.size() > kMaxDecodedAttachment) return attachments::kAttachmentTooLarge;
  attachments::Content content;
  content.File = file;
  // The announced size counted encoded bytes; from here on the record holds the decoded length.
  content.File.Bytes = static_cast<std::int64_t>(data.size());
  content.File.Cached = true;
  content.Data = std::move(data);
  return content;
}

}  // namespace quorvel::imap
