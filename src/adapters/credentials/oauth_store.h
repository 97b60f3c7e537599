// OAuthStore: one directory of protected files, one file per reference
// ("<reference>.bin"), each written atomically (temporary file in the same
// folder, fsync, rename, fsync of the folder) so that a reader sees the old file
// or the complete new one. Files bind their folder's name and their reference as
// authenticated data, so a moved data directory stays readable.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "adapters/credentials/protection.h"
#include "core/context.h"
#include "core/crypto.h"
#include "core/result.h"

namespace quorvel::credentials {

// The protected-file store a CustomVault keeps custom passwords in.
class CustomStore {
 public:
  virtual ~CustomStore() = default;
  // A missing file is kFileNotExist.
  virtual Result<SecureBuffer> Get(const Context& ctx, std::string_view ref) = 0;
  virtual Error Put(const Context& ctx, std::string_view ref, std::string_view bytes) = 0;
  virtual Error Delete(const Context& ctx, std::string_view ref) = 0;
};

class OAuthStore : public CustomStore {
 public:
  // rename(2) by default; tests put a failing one in its place to show that a
  // failed replace keeps the old file.
  using RenameFn = std::function<int(const char* from, const char* to)>;

  OAuthStore(std::shared_ptr<DataProtection> protection, std::string directory,
             RenameFn rename = {});

  const std::string& Directory() const { return directory_; }

  // Every failure of a file step is a CredentialFailure carrying errno.
  Result<SecureBuffer> Get(const Context& ctx, std::string_view ref) override;
  Error Put(const Context& ctx, std::string_view ref, std::string_view bytes) override;
  // Removing a file that does not exist succeeds.
  Error Delete(const Context& ctx, std::string_view ref) override;

 private:
  Result<std::string> FileName(std::string_view ref) const;
  std::string AssociatedData(std::string_view ref) const;

  std::shared_ptr<DataProtection> protection_;
  std::string directory_;
  std::string folderName_;
  RenameFn rename_;
};

}  // namespace quorvel::credentials
