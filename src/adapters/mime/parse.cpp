#include "adapters/mime/parse.h"

#include <charconv>
#include <optional>

#include "adapters/mime/addresses.h"
#include "adapters/mime/charset.h"
#include "adapters/mime/date.h"
#include "adapters/mime/encoded_words.h"
#include "adapters/mime/header_block.h"
#include "adapters/mime/headers.h"
#include "adapters/mime/html_text.h"
#include "adapters/mime/image_header.h"
#include "adapters/mime/listing.h"
#include "adapters/mime/reader.h"
#include "adapters/mime/sniff.h"
#include "core/codes.h"
#include "core/crypto.h"
#include "core/time.h"
#include "core/utf8.h"
#include "modules/attachments/checks.h"
#include "modules/attachments/errors.h"

namespace quorvel::mime {
namespace {

// A converted text can be shorter than its source (UTF-16 and UTF-32 halve
// or quarter it; ISO-2022 drops its escapes), so labelled text is read with
// this much room before the UTF-8 bound decides.
constexpr std::size_t kSourceExpansion = 4;

// "%.1f KB" with the size in KiB, independent of the locale.
std::string SizeText(std::size_t bytes) {
  char buffer[64];
  double kib = static_cast<double>(bytes) / 1024.0;
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, kib, std::chars_format::fixed, 1);
  (void)ec;
  return std::string(buffer, end) + " KB";
}

struct Accumulators {
  std::string plain;
  std::string html;
  std::size_t imageBytes = 0;
};

// The body text of a part, converted to UTF-8, within `room` bytes plus one.
Result<std::string> ReadText(const MimeReader& reader, const LeafPart& part, std::size_t room) {
  if (part.charset.empty()) return DecodeUnlabelled(reader.Read(part, room + 1));
  std::optional<Charset> charset = ResolveCharset(part.charset);
  if (!charset) return kMessageInvalid;
  if (charset->engine == Charset::Engine::kUTF8)
    return DecodeUnlabelled(reader.Read(part, room + 1));
  std::size_t cap = (room + 1) * kSourceExpansion;
  std::string source = reader.Read(part, cap);
  // A source that fills the generous cap would convert to more than the room.
  if (source.size() == cap) return kMessageTooLarge;
  return Decode(*charset, source);
}

// Appends a text/plain or text/html part to its accumulator, with one LF.
Error AppendText(const MimeReader& reader, const LeafPart& part, Accumulators& acc) {
  bool plain = part.mediaType == "text/plain";
  std::string& target = plain ? acc.plain : acc.html;
  std::size_t limit = plain ? kMaxPlainText : kMaxHTML;
  if (target.size() > limit) return kMessageTooLarge;
  Result<std::string> text = ReadText(reader, part, limit - target.size());
  if (!text) return text.error();
  if (target.size() + text->size() > limit) return kMessageTooLarge;
  target += *text;
  target.push_back('\n');
  return {};
}

Error CollectPart(const MimeReader& reader, const LeafPart& part, BodyRole role, Accumulators& acc,
                  ParsedContent& out) {
  bool listed = IsListed(part.Facts());
  if (part.IsImageWithID()) {
    std::size_t room = kMaxInlineImageBytes - acc.imageBytes;
    std::string bytes = reader.Read(part, room + 1);
    if (bytes.size() > room) return kMessageTooLarge;
    acc.imageBytes += bytes.size();
    InlineImageResult image = inlineImage(part.contentID, bytes);
    if (image.accepted) out.InlineImages.push_back({image.CID, image.DataURL});
    // An image marked as an attachment is also one of the message's files.
    if (listed) {
      out.Attachments.push_back(
          {utf8::Clip(part.fileName.empty() ? attachments::kUnnamed : part.fileName,
                      kMaxAttachmentName),
           SizeText(bytes.size()), utf8::Clip(part.mediaType, kMaxMediaType)});
    }
    return {};
  }
  if (listed) {
    std::size_t n = reader.Count(part, kMaxAttachmentPart + 1);
    if (n > kMaxAttachmentPart) return kMessageTooLarge;
    std::string name = part.fileName.empty() ? std::string(attachments::kUnnamed) : part.fileName;
    out.Attachments.push_back({utf8::Clip(name, kMaxAttachmentName), SizeText(n),
                               utf8::Clip(part.mediaType, kMaxMediaType)});
  }
  switch (role) {
    case BodyRole::kBody:
      return AppendText(reader, part, acc);
    case BodyRole::kFallback:
      // A named part shown for want of a body stays a file first: when its
      // text does not fit or its charset is unknown, the message still parses
      // as it would without it.
      (void)AppendText(reader, part, acc);
      return {};
    case BodyRole::kNone:
      return {};
  }
  return {};
}

bool IsASCIISpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Unicode trim, with the common all-ASCII ends handled without decoding the
// whole text.
std::string_view TrimText(std::string_view text) {
  while (!text.empty() && IsASCIISpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsASCIISpace(text.back())) text.remove_suffix(1);
  if (text.empty()) return text;
  if (static_cast<unsigned char>(text.front()) < 0x80 &&
      static_cast<unsigned char>(text.back()) < 0x80) {
    return text;
  }
  return utf8::Trim(text);
}

// The body as shown: invalid UTF-8 replaced, every CR LF pair made LF, white
// space trimmed at both ends. Trimming first gives the same text (a dropped
// CR is white space, never an end of the trimmed text) and leaves less to copy.
std::string BodyText(std::string_view text) {
  std::string replaced;
  if (!utf8::IsValid(text)) {
    replaced = utf8::ReplaceInvalid(text);
    text = replaced;
  }
  text = TrimText(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t cr = text.find('\r'); cr != std::string_view::npos; cr = text.find('\r')) {
    bool pair = cr + 1 < text.size() && text[cr + 1] == '\n';
    out.append(text.substr(0, pair ? cr : cr + 1));
    text.remove_prefix(cr + 1);
  }
  out.append(text);
  return out;
}

std::string FirstCodePoint(std::string_view text) {
  if (text.empty()) return {};
  utf8::Decoded d = utf8::DecodeAt(text, 0);
  return std::string(text.substr(0, d.length));
}

}  // namespace

Result<ParsedContent> parseMIME(std::string_view raw) {
  Result<MimeReader> reader = MimeReader::Open(raw);
  if (!reader) return reader.error();
  Result<std::vector<LeafPart>> leaves = reader->Leaves();
  if (!leaves) return leaves.error();
  std::vector<PartFacts> facts;
  facts.reserve(leaves->size());
  for (const LeafPart& part : *leaves) facts.push_back(part.Facts());
  std::vector<BodyRole> roles = BodyRoles(facts);
  Accumulators acc;
  ParsedContent out;
  for (std::size_t i = 0; i < leaves->size(); ++i) {
    if (Error err = CollectPart(*reader, (*leaves)[i], roles[i], acc, out)) return err;
  }
  std::string htmlFallback;
  std::string_view text = acc.plain;
  if (TrimText(text).empty()) {
    htmlFallback = htmlText(acc.html);
    text = htmlFallback;
  }
  std::string body = BodyText(text);
  out.Body.push_back(body.empty() ? std::string(kNoTextBody) : std::move(body));
  out.HTMLBody = DecodeUnlabelled(std::move(acc.html));
  return out;
}

Result<mail::Message> ParseRawMessage(std::string_view raw) {
  if (raw.size() > kMaxRawMessage) return kMessageTooLarge;
  auto fields = ParseHeaderBlock(raw);
  if (!fields) return kMessageInvalid;
  Result<ParsedContent> content = parseMIME(raw);
  if (!content) return content.error();

  mail::Message m;
  m.Color = "sage";
  m.Unread = true;
  m.Folder = "inbox";
  m.ContentVersion = 1;
  if (auto subject = FirstHeader(*fields, "Subject")) {
    m.Subject = utf8::Clip(DecodeHeader(Unfold(*subject)), kMaxSubject);
  }
  std::optional<SystemTime> date;
  if (auto value = FirstHeader(*fields, "Date")) date = ParseDate(Unfold(*value));
  m.ReceivedAt = FormatRFC3339(date ? *date : Now());
  if (auto from = FirstHeader(*fields, "From")) {
    auto mailboxes = ParseAddressList(Unfold(*from));
    if (mailboxes && !mailboxes->empty()) {
      m.Address = utf8::Clip(mailboxes->front().address, kMaxSenderAddress);
      m.Sender = utf8::Clip(utf8::Trim(mailboxes->front().name), kMaxSenderName);
    }
  }
  if (m.Subject.empty()) m.Subject = kNoSubject;
  if (m.Sender.empty()) m.Sender = m.Address;
  m.Initials = FirstCodePoint(m.Sender);
  m.Recipients = headerRecipients(raw, {});
  m.ReplyHeaders = replyHeaders(raw);
  m.Preview = utf8::Clip(content->Body.front(), kMaxRawPreview);
  m.Body = std::move(content->Body);
  m.HTMLBody = std::move(content->HTMLBody);
  m.InlineImages = std::move(content->InlineImages);
  m.Attachments = std::move(content->Attachments);
  return m;
}

Result<std::vector<attachments::Content>> ParseRawFiles(std::string_view raw) {
  if (raw.size() > kMaxRawMessage) return kMessageTooLarge;
  Result<MimeReader> reader = MimeReader::Open(raw);
  if (!reader) return reader.error();
  Result<std::vector<LeafPart>> leaves = reader->Leaves();
  if (!leaves) return leaves.error();
  std::vector<attachments::Content> files;
  for (std::size_t i = 0; i < leaves->size(); ++i) {
    const LeafPart& part = (*leaves)[i];
    if (!IsListed(part.Facts())) continue;
    std::string data = reader->Read(part, attachments::kMaxContentBytes + 1);
    if (data.size() > attachments::kMaxContentBytes) return attachments::kAttachmentTooLarge;
    attachments::Content content;
    content.File.ID = "part-" + std::to_string(i + 1);
    content.File.Name = attachments::SafeName(part.fileName);
    content.File.Type = utf8::Clip(part.mediaType, kMaxMediaType);
    content.File.Bytes = static_cast<std::int64_t>(data.size());
    content.Data = std::move(data);
    files.push_back(std::move(content));
  }
  return files;
}

InlineImageResult inlineImage(std::string_view contentID, std::string_view bytes) {
  InlineImageResult result;
  std::string_view cid = utf8::Trim(contentID);
  while (!cid.empty() && (cid.front() == '<' || cid.front() == '>')) cid.remove_prefix(1);
  while (!cid.empty() && (cid.back() == '<' || cid.back() == '>')) cid.remove_suffix(1);
  result.CID = std::string(cid);
  if (cid.empty() || cid.size() > kMaxContentIDBytes || bytes.size() > kMaxInlineImageBytes) {
    return result;
  }
  std::string type = SniffContentType(bytes);
  if (type != "image/gif" && type != "image/png" && type != "image/jpeg" && type != "image/webp") {
    return result;
  }
  std::optional<ImageHeader> header = ReadImageHeader(bytes);
  if (!header || "image/" + header->format != type || header->width == 0 || header->height == 0 ||
      static_cast<std::uint64_t>(header->width) * header->height > kMaxImagePixels) {
    return result;
  }
  result.DataURL = "data:" + type + ";base64," + Base64Encode(bytes);
  result.accepted = true;
  return result;
}

}  // namespace quorvel::mime
