// The mailbox service: checks every list, count, read and change request before
// it reaches the Repository, and routes unread changes through the optional
// ReadStateUpdater so that the server's flag follows. Holds no other state.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/result.h"
#include "modules/mail/records.h"
#include "modules/mail/repository.h"

namespace quorvel::mail {

// The key pattern of account and message identifiers: 1 to 80 ASCII letters,
// digits, '_' and '-', the first a letter or digit.
bool MatchesKeyPattern(std::string_view text);

// Empty, or INVALID_ARGUMENT when a key part breaks the pattern, nothing is
// to change, or the destination folder is not inbox, archive or trash.
Error ValidateUpdate(const UpdateRequest& request);

// Empty, or INVALID_ARGUMENT when folder, filter, category or account of the
// request is not one the list knows (the checks shared by List and Counts).
Error ValidateScope(const ListRequest& request);

// ValidateScope plus the query (valid UTF-8, bounded length) and paging bounds.
Error ValidateList(const ListRequest& request);

class Service {
 public:
  // `readState` may be null: unread changes then stay local.
  explicit Service(std::shared_ptr<Repository> repository,
                   std::shared_ptr<ReadStateUpdater> readState = nullptr);

  Result<std::vector<Account>> Accounts(const Context& ctx) const;
  Result<Page> List(const Context& ctx, const ListRequest& request) const;
  Result<mail::Counts> Counts(const Context& ctx, const ListRequest& request) const;
  Result<Message> Get(const Context& ctx, const MessageKey& key) const;
  Result<Message> Update(const Context& ctx, const UpdateRequest& request) const;

 private:
  std::shared_ptr<Repository> repository_;
  std::shared_ptr<ReadStateUpdater> readState_;
};

}  // namespace quorvel::mail
