/*
 * Checks mailbox requests and hands the valid ones to the repository. The free validators return
 * an empty Error on success, and each Service method that takes a request or key runs its check
 * first, so a refused request never reaches the store. List applies the scope checks plus query
 * and paging bounds, Counts the scope checks alone. Update chooses between the repository and the
 * optional read-state updater.
 */
#include "modules/mail/service.h"

#include <re2/re2.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/codes.h"
#include "core/utf8.h"
#include "modules/mail/text.h"

namespace quorvel::mail {
namespace {

// Counted in code points, not bytes, so 200 Chinese characters fit although they take 600 bytes in
// UTF-8.
constexpr std::size_t kMaxQueryCodePoints = 200;
// "to:" and an address of up to 254 characters (RFC 5321 §4.5.3.1.3 path limit).
constexpr std::size_t kMaxRecipientQueryCodePoints = 257;
constexpr std::int64_t kMaxLimit = 100;
constexpr std::int64_t kMaxOffset = 100000;

// Exact, case-sensitive comparison: "Inbox" does not match "inbox". The array length N is deduced
// from the argument.
template <std::size_t N>
bool OneOf(std::string_view value, const std::array<std::string_view, N>& allowed) {
  for (auto candidate : allowed) {
    if (value == candidate) return true;
  }
  return false;
}

// The empty entry lets a request leave the folder unset; the filter and category lists do the
// same.
constexpr std::array<std::string_view, 7> kListFolders{"",        "inbox",   "sent", "drafts",
                                                       "archive", "starred", "trash"};
constexpr std::array<std::string_view, 4> kFilters{"", "all", "unread", "attachments"};
constexpr std::array<std::string_view, 5> kCategories{"", "全部", "工作", "生活", "订阅"};
// Narrower than kListFolders: sent, drafts and starred can be listed but are no move targets, and
// an empty name is refused.
constexpr std::array<std::string_view, 3> kUpdateFolders{"inbox", "archive", "trash"};

bool ValidKey(const MessageKey& key) {
  return MatchesKeyPattern(key.AccountID) && MatchesKeyPattern(key.ID);
}

}  // namespace

bool MatchesKeyPattern(std::string_view text) {
  // Compiled once, on the first call, and shared afterwards. FullMatch anchors both ends: one
  // leading character plus up to 79 more gives the limit of 80, and empty text or "_a" fails.
  static const RE2 pattern("[A-Za-z0-9][A-Za-z0-9_-]{0,79}");
  return RE2::FullMatch(text, pattern);
}

Error ValidateUpdate(const UpdateRequest& request) {
  if (!ValidKey(request.Key)) return kInvalidArgument;
  // Tests presence, not value: Unread set to false is still a change.
  if (!request.Unread && !request.Starred && !request.Folder) return kInvalidArgument;
  if (request.Folder && !OneOf(*request.Folder, kUpdateFolders)) return kInvalidArgument;
  return {};
}

Error ValidateScope(const ListRequest& request) {
  if (!OneOf(request.Folder, kListFolders)) return kInvalidArgument;
  if (!OneOf(request.Filter, kFilters)) return kInvalidArgument;
  if (!OneOf(request.Category, kCategories)) return kInvalidArgument;
  if (!request.AccountID.empty() && !MatchesKeyPattern(request.AccountID)) {
    return kInvalidArgument;
  }
  return {};
}

Error ValidateList(const ListRequest& request) {
  if (auto err = ValidateScope(request)) return err;
  // Checked before the code points are counted, since a count means little on malformed text.
  if (!utf8::IsValid(request.Query)) return kInvalidArgument;
  // The whole query counts, prefix included: 3 for "to:" plus 254 gives 257. A query of 230 code
  // points passes with the prefix and fails without it.
  auto bound = IsRecipientQuery(request.Query) ? kMaxRecipientQueryCodePoints : kMaxQueryCodePoints;
  if (utf8::CountCodePoints(request.Query) > bound) return kInvalidArgument;
  if (request.Limit < 1 || request.Limit > kMaxLimit) return kInvalidArgument;
  if (request.Offset < 0 || request.Offset > kMaxOffset) return kInvalidArgument;
  return {};
}

// The repository must not be null, as the methods call it without a check.
Service::Service(std::shared_ptr<Repository> repository,
                 std::shared_ptr<ReadStateUpdater> readState)
    : repository_(std::move(repository)), readState_(std::move(readState)) {}

Result<std::vector<Account>> Service::Accounts(const Context& ctx) const {
  return repository_->Accounts(ctx);
}

Result<Page> Service::List(const Context& ctx, const ListRequest& request) const {
  if (auto err = ValidateList(request)) return err;
  return repository_->List(ctx, request);
}

Result<mail::Counts> Service::Counts(const Context& ctx, const ListRequest& request) const {
  // Query, offset and limit are not checked here, so a request with the default limit of 0 can be
  // counted though not listed.
  if (auto err = ValidateScope(request)) return err;
  return repository_->Counts(ctx, request);
}

Result<Message> Service::Get(const Context& ctx, const MessageKey& key) const {
  if (!ValidKey(key)) return kInvalidArgument;
  return repository_->Get(ctx, key);
}

Result<Message> Service::Update(const Context& ctx, const UpdateRequest& request) const {
  if (auto err = ValidateUpdate(request)) return err;
  // The whole request goes to the updater, including any star or folder change in it; the
  // repository is not called separately.
  if (request.Unread && readState_) return readState_->UpdateReadState(ctx, request);
  return repository_->Update(ctx, request);
}

}  // namespace quorvel::mail
