// DataProtection: per-user encryption of protected files. AES-256-GCM under one
// 256-bit key kept in the Secret Service; the output is a version byte, a
// 12-byte nonce, the ciphertext and the 16-byte tag. The key is created once,
// under a lock, and only by a write: a read that finds no key fails instead of
// making a new one, which would leave every existing file unreadable.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "adapters/credentials/secret_service.h"
#include "core/crypto.h"

namespace quorvel::credentials {

class DataProtection {
 public:
  static constexpr std::size_t kMaxProtected = 262144;
  static constexpr std::size_t kOverhead = 1 + kGcmNonceSize + kGcmTagSize;
  static constexpr std::size_t kMaxPlaintext = kMaxProtected - kOverhead;

  explicit DataProtection(std::shared_ptr<SecretService> service);

  // Failure is a CredentialFailure of stage ENCRYPT (context errors pass as they are).
  Result<SecureBuffer> Protect(const Context& ctx, std::string_view plaintext,
                               std::string_view associatedData);
  // Failure is a CredentialFailure of stage DECRYPT (context errors pass as they are).
  Result<SecureBuffer> Unprotect(const Context& ctx, std::string_view protectedBytes,
                                 std::string_view associatedData);

 private:
  Result<SecureBuffer> ReadKey(const Context& ctx);
  Result<SecureBuffer> ReadOrCreateKey(const Context& ctx);

  std::shared_ptr<SecretService> service_;
  // Serialises the look-up-then-create of the key.
  std::mutex keyMu_;
};

}  // namespace quorvel::credentials
