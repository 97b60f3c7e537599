/*
 * Turns the relay's JSON answers into records and a remote message into the stored form. The Read
 * functions fill records from a JSON reader and leave errors in it, while DecodePage and
 * DecodeDetail wrap them for raw text and turn such errors into kMessageInvalid. Decoding checks
 * little beyond counts, so CheckPage and MapMessage have to run before a page or message is relied
 * on. MapMessage refuses a record that breaks a hard bound, but clips display texts and drops
 * oversized reply headers. RemoteUUID undoes the ID prefix that MapMessage adds.
 */
#include "modules/relay/remote_message.h"

#include <chrono>
#include <cstdio>

#include "core/codes.h"
#include "core/json.h"
#include "core/utf8.h"
#include "core/uuid.h"
#include "modules/relay/remote_api.h"

namespace quorvel::relay {
namespace {

constexpr std::int64_t kMaxDate = 253402300799000;  // 9999-12-31T23:59:59.000Z
constexpr std::size_t kMaxSubjectBytes = 4096;
constexpr std::size_t kMaxAddressBytes = 254;
constexpr std::size_t kMaxContentBytes = 8388608;  // text and HTML together
// The bounds of received mail: display texts in code points, reply headers
// in bytes (an oversized header is dropped, as a parsed message's is).
constexpr std::size_t kMaxSenderName = 100;
constexpr std::size_t kMaxPreview = 160;
constexpr std::size_t kMaxMessageID = 512;
constexpr std::size_t kMaxReplyTo = 254;
constexpr std::size_t kMaxReferences = 8192;
constexpr std::size_t kKeptReferences = 20;
constexpr char kAttachmentLine[] = "邮件附件";

}  // namespace

// Found by the JSON layer through the records' namespace.
void ReadJSON(json::ObjectReader& r, RemoteFile& f) {
  r.Get("id", f.ID)
      .Get("filename", f.Filename)
      .Get("contentType", f.ContentType)
      .Get("size", f.Size);
}

void ReadJSON(json::ObjectReader& r, RemoteMessage& m) {
  r.Get("id", m.ID)
      .Get("mailboxAddress", m.Mailbox)
      .Get("senderName", m.Sender)
      .Get("senderAddress", m.Address)
      .Get("subject", m.Subject)
      .Get("preview", m.Preview)
      .Get("date", m.Date)
      .Get("isRead", m.Read)
      .Get("isStarred", m.Starred)
      .Get("attachmentCount", m.AttachmentCount)
      .Get("text", m.Text)
      .Get("html", m.HTML)
      .Get("messageId", m.MessageID)
      .Get("replyTo", m.ReplyTo)
      .Get("references", m.References);
  // With 150 entries m.Attachments ends at 101: at size 100 the guard still lets one in, at 101 it
  // returns. MapMessage and ListRemoteFiles then refuse the message for its size.
  r.Objects("attachments", [&m](json::ObjectReader& file) {
    // One past the bound is kept, so that callers see the breach without
    // holding a long list.
    if (m.Attachments.size() > kMaxRemoteFiles) return;
    RemoteFile f;
    ReadJSON(file, f);
    m.Attachments.push_back(std::move(f));
  });
}

namespace {

// RFC 3339 in UTC with whole seconds, for any instant of years 1 to 9999
// (beyond what the clock type of the platform holds).
std::string FormatSeconds(std::int64_t seconds) {
  using namespace std::chrono;
  const sys_seconds instant{std::chrono::seconds(seconds)};
  const auto day = floor<days>(instant);
  const year_month_day date{day};
  const hh_mm_ss time{instant - day};
  // A four-digit year gives 20 characters and a closing null, which fit; MapMessage's date bound
  // keeps the year within four digits.
  char out[32];
  std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return out;
}

std::string FirstCodePoint(std::string_view text) {
  if (text.empty()) return {};
  // DecodeAt gives the length in bytes, so a multi-byte character is copied whole: for "李明" the
  // result is the three bytes of "李".
  return std::string(text.substr(0, utf8::DecodeAt(text, 0).length));
}

bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::vector<std::string> SplitReferences(std::string_view text) {
  std::vector<std::string> ids;
  // An oversized header gives no references at all, since cutting it at the bound could leave half
  // an ID.
  if (text.size() > kMaxReferences) return ids;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsAsciiSpace(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !IsAsciiSpace(text[i])) ++i;
    // Trailing spaces leave i equal to start, so no empty ID is added: " a  b " gives "a" and "b".
    if (i > start) ids.emplace_back(text.substr(start, i - start));
  }
  // The last 20 are kept in their order; of 25 IDs the first 5 go.
  if (ids.size() > kKeptReferences) ids.erase(ids.begin(), ids.end() - kKeptReferences);
  return ids;
}

}  // namespace

void ReadPage(json::ObjectReader& r, MessagePage& page) {
  bool tooMany = false;
  r.Objects("messages", [&](json::ObjectReader& element) {
    if (page.Messages.size() >= kMaxPageMessages) {
      tooMany = true;
      return;
    }
    RemoteMessage m;
    ReadJSON(element, m);
    page.Messages.push_back(std::move(m));
  });
  // Messages past the hundredth only set the flag, so the error is recorded once, after the array
  // has been walked.
  if (tooMany) r.Fail("messages", kMessageInvalid);
  r.Object("page", [&page](json::ObjectReader& p) {
    p.Get("hasMore", page.HasMore).Get("nextCursor", page.NextCursor);
  });
}

void ReadDetail(json::ObjectReader& r, RemoteMessage& message) {
  r.Get("message", message);
}

void ReadSendAnswer(json::ObjectReader& r, SendAnswer& answer) {
  r.Object("message", [&answer](json::ObjectReader& m) {
    m.Get("id", answer.ID).Get("status", answer.Status);
  });
}

namespace {

// T follows from the reader function passed in, so the page and detail answers share one path.
template <class T>
Result<T> decodeAnswer(std::string_view text, void (*read)(json::ObjectReader&, T&)) {
  auto reader = json::Parse(text, kMaxJSONAnswer, json::Mode::Lenient);
  if (!reader) return kMessageInvalid;
  T value;
  read(*reader, value);
  // The readers return nothing, so Finish is where their recorded errors come out; value must not
  // be returned before it.
  if (reader->Finish()) return kMessageInvalid;
  return value;
}

}  // namespace

Result<MessagePage> DecodePage(std::string_view text) {
  return decodeAnswer(text, ReadPage);
}

Result<RemoteMessage> DecodeDetail(std::string_view text) {
  return decodeAnswer(text, ReadDetail);
}

Error CheckPage(const MessagePage& page, std::string_view sent) {
  // A page that ReadPage stopped at 100 messages passes this count; the excess shows only in the
  // reader's error, which DecodePage checks.
  if (page.Messages.size() > kMaxPageMessages || page.NextCursor.size() > kMaxCursor) {
    return kMessageInvalid;
  }
  // A repeated cursor would ask for the same page again and could keep a paging loop going
  // forever. On the last page the cursor may be empty or unchanged.
  if (page.HasMore && (page.NextCursor.empty() || page.NextCursor == sent)) return kMessageInvalid;
  return {};
}

std::string ReplyAddress(const RemoteMessage& message) {
  // A reply address over 254 bytes is passed over like an empty one, and the sender's address
  // serves instead.
  if (!message.ReplyTo.empty() && message.ReplyTo.size() <= kMaxReplyTo) return message.ReplyTo;
  return message.Address;
}

Result<mail::Message> MapMessage(const RemoteMessage& remote, std::string_view accountID,
                                 std::string_view accountAddress, bool withContent) {
  // Sizes are measured on the raw bytes, before any repair of invalid UTF-8. Text and HTML share
  // one bound, so 5 MiB of each is refused though either alone would pass. The mailbox comparison
  // ignores case.
  if (!ValidUUID(remote.ID) || utf8::Lower(remote.Mailbox) != utf8::Lower(accountAddress) ||
      remote.Date < 1 || remote.Date > kMaxDate || remote.Subject.size() > kMaxSubjectBytes ||
      remote.Address.size() > kMaxAddressBytes || remote.Attachments.size() > kMaxRemoteFiles ||
      remote.Text.size() + remote.HTML.size() > kMaxContentBytes) {
    return kMessageInvalid;
  }
  mail::Message m;
  m.ID = std::string(kRemotePrefix) + remote.ID;
  m.AccountID = std::string(accountID);
  m.Address = utf8::ReplaceInvalid(remote.Address);
  // Address has to be set before Sender, and Sender before Initials, as each may be derived from
  // the one before.
  m.Sender = remote.Sender.empty() ? m.Address : utf8::Clip(remote.Sender, kMaxSenderName);
  m.Initials = FirstCodePoint(m.Sender);
  m.Color = "sage";
  m.Subject = utf8::ReplaceInvalid(remote.Subject);
  m.Preview = utf8::Clip(remote.Preview, kMaxPreview);
  // Integer division drops the milliseconds: a Date of 1999 becomes second 1,
  // "1970-01-01T00:00:01Z".
  m.ReceivedAt = FormatSeconds(remote.Date / 1000);
  m.Unread = !remote.Read;
  m.Starred = remote.Starred;
  m.Folder = "inbox";
  m.Body = std::vector<std::string>{};
  m.Attachments = std::vector<mail::Attachment>{};
  // The files are summed up in a single line built from the instance's count, such as "3 个"; their
  // names come from ListRemoteFiles.
  if (remote.AttachmentCount > 0) {
    m.Attachments->push_back(
        {kAttachmentLine, std::to_string(remote.AttachmentCount) + " 个", std::string()});
  }
  // Without content the body stays an empty list. With content it has exactly one element, even
  // when the text is empty.
  if (!withContent) return m;
  m.Body = std::vector<std::string>{utf8::ReplaceInvalid(remote.Text)};
  m.HTMLBody = utf8::ReplaceInvalid(remote.HTML);
  m.ContentVersion = 1;
  mail::ReplyHeaders reply;
  // An oversized message ID is left empty and does not fail the message.
  if (remote.MessageID.size() <= kMaxMessageID) reply.MessageID = remote.MessageID;
  reply.ReplyTo = ReplyAddress(remote);
  reply.References = SplitReferences(remote.References);
  m.ReplyHeaders = std::move(reply);
  return m;
}

Result<std::string> RemoteUUID(std::string_view localID) {
  if (!localID.starts_with(kRemotePrefix)) return kAccountInvalid;
  // "remote-" is cut off and the rest must be a valid UUID by itself, so callers can put the
  // result into a request path.
  std::string_view uuid = localID.substr(kRemotePrefix.size());
  if (!ValidUUID(uuid)) return kAccountInvalid;
  return std::string(uuid);
}

}  // namespace quorvel::relay
