// The relay's message records as its answers carry them (RemoteMessage,
// RemoteFile), the decoders of the page, detail and send answers, and the
// mapping of a remote message to a stored Message with every received field
// bounded as received mail is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "modules/mail/records.h"

namespace quorvel::relay {

inline constexpr std::size_t kMaxPageMessages = 100;
inline constexpr std::size_t kMaxCursor = 512;
inline constexpr std::size_t kMaxRemoteFiles = 100;
inline constexpr std::string_view kRemotePrefix = "remote-";
inline constexpr std::size_t kMaxJSONAnswer = 16777216;  // 16 MiB

struct RemoteFile {
  std::string ID;
  std::string Filename;
  std::string ContentType;
  std::int64_t Size = 0;
};

struct RemoteMessage {
  std::string ID;
  std::string Mailbox;
  std::string Sender;
  std::string Address;
  std::string Subject;
  std::string Preview;
  std::int64_t Date = 0;
  bool Read = false;
  bool Starred = false;
  std::int64_t AttachmentCount = 0;
  std::string Text;
  std::string HTML;
  std::string MessageID;
  std::string ReplyTo;
  std::string References;
  std::vector<RemoteFile> Attachments;
};

struct MessagePage {
  std::vector<RemoteMessage> Messages;
  bool HasMore = false;
  std::string NextCursor;
};

struct SendAnswer {
  std::string ID;
  std::string Status;
};

// Readers of the answers, leniently: unknown keys are ignored, missing ones
// left empty. More than 100 messages is recorded as an error; of a longer
// file list one entry past 100 is kept, so that callers see the breach.
void ReadPage(json::ObjectReader& r, MessagePage& page);
void ReadDetail(json::ObjectReader& r, RemoteMessage& message);
void ReadSendAnswer(json::ObjectReader& r, SendAnswer& answer);
// The same from answer text (at most 16 MiB); text that is not JSON or an
// error recorded by the reader is MESSAGE_INVALID.
Result<MessagePage> DecodePage(std::string_view text);
Result<RemoteMessage> DecodeDetail(std::string_view text);

// The page checks: at most 100 messages, a next cursor of at most 512 bytes
// that is not empty and differs from `sent` when more pages follow; else
// MESSAGE_INVALID.
Error CheckPage(const MessagePage& page, std::string_view sent);

// `replyTo` when not empty, else the sender's address.
std::string ReplyAddress(const RemoteMessage& message);

// The stored form of a message of the account's mailbox (MESSAGE_INVALID
// when it breaks a bound or belongs to another mailbox); with content also
// its body, HTML and reply headers.
Result<mail::Message> MapMessage(const RemoteMessage& remote, std::string_view accountID,
                                 std::string_view accountAddress, bool withContent);

// "remote-<uuid>" gives the UUID; anything else ACCOUNT_INVALID.
Result<std::string> RemoteUUID(std::string_view localID);

}  // namespace quorvel::relay
