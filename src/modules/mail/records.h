// Mail records as the user interface sees them: accounts, messages, list and
// count requests, pages and changes. Plain values without behaviour; their JSON
// forms live in mail/json.h.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::mail {

// Identifies one message. Both parts follow the key pattern (MatchesKeyPattern).
struct MessageKey {
  std::string AccountID;
  std::string ID;

  bool operator==(const MessageKey&) const = default;
};

struct Account {
  std::string ID;
  std::string Provider;
  std::string Name;
  std::string Email;
  std::string Subtitle;
  std::string Status;
  std::string LastSyncedAt;
  // Relay accounts only.
  std::string SourceID;
  std::string SourceOrigin;
  // Custom-server accounts only.
  std::string ServiceName;
  std::string ReceiveProtocol;

  bool operator==(const Account&) const = default;
};

// A display line for one attachment of a message.
struct Attachment {
  std::string Name;
  std::string Size;
  std::string Type;

  bool operator==(const Attachment&) const = default;
};

struct InlineImage {
  std::string CID;
  std::string DataURL;

  bool operator==(const InlineImage&) const = default;
};

struct ReplyHeaders {
  std::string MessageID;
  std::string ReplyTo;
  // nullopt is written as JSON null, an empty list as [].
  std::optional<std::vector<std::string>> References;

  bool operator==(const ReplyHeaders&) const = default;
};

// One message. Lists that are always written distinguish "absent" (nullopt,
// JSON null) from "empty" ([]), because list rows and stored summaries carry
// an empty body but no inline images.
struct Message {
  std::vector<std::string> Recipients;
  std::optional<mail::ReplyHeaders> ReplyHeaders;
  std::string DeliveryState;
  std::string ID;
  std::string AccountID;
  std::string Sender;
  std::string Address;
  std::string Initials;
  std::string Color;
  std::string Subject;
  std::string Preview;
  std::string ReceivedAt;
  bool Unread = false;
  bool Starred = false;
  std::string Folder;
  std::string Category;
  std::optional<std::vector<std::string>> Body;
  std::string HTMLBody;
  std::optional<std::vector<InlineImage>> InlineImages;
  std::int64_t ContentVersion = 0;
  std::optional<std::vector<Attachment>> Attachments;

  bool operator==(const Message&) const = default;
};

// The scope of a list or a count.
struct ListRequest {
  std::string Folder;
  std::string Category;
  std::string Filter;
  bool Ascending = false;
  std::string Query;
  std::string AccountID;
  std::int64_t Offset = 0;
  std::int64_t Limit = 0;

  bool operator==(const ListRequest&) const = default;
};

struct Page {
  std::vector<Message> Items;
  bool HasMore = false;
  std::int64_t Total = 0;
};

// Badge numbers of the navigation. A key with no messages is absent.
struct Counts {
  std::int64_t InboxUnread = 0;
  std::int64_t ScopedUnread = 0;
  std::int64_t ScopedTotal = 0;
  std::map<std::string, std::int64_t> Folders;
  std::map<std::string, std::int64_t> AccountUnread;
  std::map<std::string, std::int64_t> Categories;

  bool operator==(const Counts&) const = default;
};

// A change to one message; an absent member leaves that attribute as it is.
struct UpdateRequest {
  MessageKey Key;
  std::optional<bool> Unread;
  std::optional<bool> Starred;
  std::optional<std::string> Folder;

  bool operator==(const UpdateRequest&) const = default;
};

// A remote image of a message's HTML body, by its address as written there.
struct ImageRequest {
  MessageKey Key;
  std::string Source;

  bool operator==(const ImageRequest&) const = default;
};

}  // namespace quorvel::mail
