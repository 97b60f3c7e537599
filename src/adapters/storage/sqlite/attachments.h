// The attachment catalogue and cache statements on the store's connection:
// listing a message's files, saving a fetched catalogue with the message's
// display list, reading and writing cached content. The Store forwards its
// attachment queries here.
#pragma once

#include <vector>

#include "core/context.h"
#include "core/result.h"
#include "modules/attachments/interfaces.h"
#include "modules/attachments/records.h"

namespace quorvel::sqlite {

class Connection;

class AttachmentStore {
 public:
  explicit AttachmentStore(Connection& connection) : db_(connection) {}

  Result<attachments::FileListing> FileList(const Context& ctx, const mail::MessageKey& key);
  Error SaveFileList(const Context& ctx, const mail::MessageKey& key,
                     const std::vector<attachments::File>& files);
  Result<attachments::Content> FileData(const Context& ctx, const attachments::Key& key);
  Error SaveFile(const Context& ctx, const attachments::Key& key,
                 const attachments::Content& content);

 private:
  Connection& db_;
};

}  // namespace quorvel::sqlite
