/*
 * Adapts the credential file store to the session store interface, and puts forgetting an iCloud
 * session ahead of the next disconnect hook.
 */
#include "app/icloud_sessions.h"

#include "adapters/credentials/errors.h"
#include "modules/icloud/errors.h"

namespace quorvel::app {

Result<SecureBuffer> ICloudSessionStore::Get(const Context& ctx, std::string_view accountID) {
  auto stored = files_->Get(ctx, accountID);
  // Only a missing file is translated; other errors pass through unchanged, so a failed read is
  // not mistaken for an absent session.
  if (!stored && stored.error().Is(credentials::kFileNotExist)) return icloud::kNoStoredSession;
  return stored;
}

Error ICloudSessionStore::Put(const Context& ctx, std::string_view accountID,
                              std::string_view bytes) {
  return files_->Put(ctx, accountID, bytes);
}

Error ICloudSessionStore::Delete(const Context& ctx, std::string_view accountID) {
  return files_->Delete(ctx, accountID);
}

Error ICloudDisconnect::DisconnectRemote(const Context& ctx, const accounts::Record& record) {
  if (record.Account.Provider == "icloud") {
    // A failure here returns before the next hook runs.
    if (Error err = icloud_->Forget(ctx, record.Account.ID)) return err;
  }
  return next_ ? next_->DisconnectRemote(ctx, record) : Error();
}

}  // namespace quorvel::app
