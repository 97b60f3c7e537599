// Fetching a stored message again: the store and receiver capabilities that
// Service::RefreshContent and Service::ReplySource ask for at run time
// (content.cpp), the limits of a stored refresh, and ReplySource's outcome.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "core/result.h"
#include "modules/accounts/records.h"
#include "modules/mail/records.h"

namespace quorvel::accounts {

inline constexpr std::size_t kMaxContentHTML = 2097152;        // 2 MiB
inline constexpr std::size_t kMaxContentImages = 200;          // inline images
inline constexpr std::size_t kMaxContentImagesJSON = 9437184;  // 9 MiB
inline constexpr std::size_t kMaxReplyHeadersJSON = 16384;

// The store as content repository.
class ContentRepository {
 public:
  virtual ~ContentRepository() = default;
  // NOT_FOUND when no message has the key.
  virtual Result<mail::Message> Get(const Context& ctx, const mail::MessageKey& key) = 0;
  // Replaces body, HTML, inline images and content version of the row, and
  // the summary's recipients and reply headers where the message has them.
  // INVALID_ARGUMENT over a limit above, NOT_FOUND without the row.
  virtual Error SaveContent(const Context& ctx, std::string_view accountID, std::string_view id,
                            const mail::Message& message) = 0;
};

// The store's statement that adds reply headers to a summary.
class ReplyHeadersRepository {
 public:
  virtual ~ReplyHeadersRepository() = default;
  // nullopt is stored as JSON null. INVALID_ARGUMENT over 16 KiB of JSON,
  // NOT_FOUND without the row.
  virtual Error SaveReplyHeaders(const Context& ctx, std::string_view accountID,
                                 std::string_view id,
                                 const std::optional<mail::ReplyHeaders>& headers) = 0;
};

// A receiver that downloads one stored message again.
class ContentReceiver {
 public:
  virtual ~ContentReceiver() = default;
  // The message as freshly received; NOT_FOUND for another UIDVALIDITY.
  virtual Result<mail::Message> FetchContent(const Context& ctx, const Profile& profile,
                                             std::string_view secret, std::uint32_t uidValidity,
                                             std::uint32_t uid) = 0;
};

// A receiver that can read a message's reply headers without its content.
class ReplyHeaderReceiver {
 public:
  virtual ~ReplyHeaderReceiver() = default;
  // NOT_FOUND for another UIDVALIDITY.
  virtual Result<mail::ReplyHeaders> FetchReplyHeaders(const Context& ctx, const Profile& profile,
                                                       std::string_view secret,
                                                       std::uint32_t uidValidity,
                                                       std::uint32_t uid) = 0;
};

// The stored message together with the error that kept its reply headers
// from being fetched, so that a caller that can do without them still has it.
struct ReplySourceOutcome {
  mail::Message Message;
  Error Err;
};

}  // namespace quorvel::accounts
