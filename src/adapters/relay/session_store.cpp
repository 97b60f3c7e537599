/*
 * Passes each call to the shared file store with the connection identifier as the key, translating
 * only the missing-file error of Get.
 */
#include "adapters/relay/session_store.h"

#include "adapters/credentials/errors.h"
#include "core/codes.h"

namespace quorvel::relayclient {

Result<SecureBuffer> SessionStore::Get(const Context& ctx, std::string_view connectionID) {
  auto bytes = files_->Get(ctx, connectionID);
  // Other read errors pass through, so an unreadable session is not mistaken for an absent one.
  if (!bytes && bytes.error().Is(credentials::kFileNotExist)) return kNotFound;
  return bytes;
}

Error SessionStore::Put(const Context& ctx, std::string_view connectionID, std::string_view bytes) {
  return files_->Put(ctx, connectionID, bytes);
}

Error SessionStore::Delete(const Context& ctx, std::string_view connectionID) {
  return files_->Delete(ctx, connectionID);
}

}  // namespace quorvel::relayclient
