/*
 * Seals and opens small blobs with AES-GCM under one key held in the Secret Service. Protect
 * obtains the key through ReadOrCreateKey, whereas Unprotect uses ReadKey and so never makes one.
 * Both pass the caller's associated data through the same helper, and it has to be identical on
 * both sides for a blob to open.
 */
#include "adapters/credentials/protection.h"

#include "adapters/credentials/errors.h"
#include "modules/accounts/failure.h"

namespace quorvel::credentials {
namespace {

constexpr char kFormatVersion = 1;
constexpr std::string_view kKeyPurpose = "file-protection-key";
constexpr std::string_view kKeyLabel = "Quorvel file protection key";

// The stage failure, keeping the cause's text reachable beside it.
Error StageFailure(const char* stage, Error cause = {}) {
  Error failure = accounts::CredentialFailure::New(stage);
  if (!cause) return failure;
  return Error::Join({failure, cause});
}

bool IsContextError(const Error& err) {
  return err.Is(Canceled) || err.Is(DeadlineExceeded);
}

// Puts the version byte in front, so the tag covers it too: "oauth/x" becomes the byte 1 followed
// by "oauth/x".
std::string AssociatedData(std::string_view associatedData) {
  std::string aad(1, kFormatVersion);
  aad.append(associatedData);
  return aad;
}

}  // namespace

DataProtection::DataProtection(std::shared_ptr<SecretService> service)
    : service_(std::move(service)) {}

Result<SecureBuffer> DataProtection::ReadKey(const Context& ctx) {
  auto found = service_->Lookup(ctx, Schema::kDataProtection, kKeyPurpose);
  if (!found) return found.error();
  if (!found->has_value()) return kNoCredential;
  // The key moves into a SecureBuffer and the plain string it arrived in is wiped.
  SecureBuffer key(**found);
  Wipe(**found);
  // A key of the wrong size is a different error from a missing one, so ReadOrCreateKey does not
  // replace it.
  if (key.size() != kAesKeySize) return kInvalidStored;
  return key;
}

Result<SecureBuffer> DataProtection::ReadOrCreateKey(const Context& ctx) {
  std::lock_guard lock(keyMu_);
  auto key = ReadKey(ctx);
  // Only a confirmed absence goes on to create a key. After a time-out or a service error the old
  // key may still exist, and storing a new one would make the files sealed under it unreadable.
  if (key || !key.error().Is(kNoCredential)) return key;
  SecureBuffer fresh(kAesKeySize);
  if (Error err = FillRandom(fresh.data(), fresh.size())) return err;
  // The key is handed out only after it has been stored; data sealed under an unsaved key could
  // never be opened again.
  if (Error err =
          service_->Store(ctx, Schema::kDataProtection, kKeyPurpose, kKeyLabel, fresh.view())) {
    return err;
  }
  return fresh;
}

Result<SecureBuffer> DataProtection::Protect(const Context& ctx, std::string_view plaintext,
                                             std::string_view associatedData) {
  // The upper limit is 262144 minus 29 bytes of overhead (1 version, 12 nonce, 16 tag), which is
  // 262115.
  if (plaintext.empty() || plaintext.size() > kMaxPlaintext) return kInvalidProtected;
  auto key = ReadOrCreateKey(ctx);
  if (!key) {
    if (IsContextError(key.error())) return key.error();
    return StageFailure("ENCRYPT", key.error());
  }
  // Drawn anew for each call, because GCM loses its protection if a nonce repeats under the same
  // key.
  auto nonce = RandomBytes(kGcmNonceSize);
  if (!nonce) return StageFailure("ENCRYPT", nonce.error());
  auto sealed = AesGcmSeal(key->view(), *nonce, plaintext, AssociatedData(associatedData));
  if (!sealed) return StageFailure("ENCRYPT", sealed.error());
  SecureBuffer out(std::string_view(&kFormatVersion, 1));
  out.append(*nonce);
  out.append(*sealed);
  Wipe(*sealed);
  if (out.size() > kMaxProtected) return kInvalidSize;
  return out;
}

Result<SecureBuffer> DataProtection::Unprotect(const Context& ctx, std::string_view protectedBytes,
                                               std::string_view associatedData) {
  if (protectedBytes.empty() || protectedBytes.size() > kMaxProtected) return kInvalidProtected;
  // Checked before the key is fetched, and it also keeps the slicing below in range: at least 29
  // bytes must be present.
  if (protectedBytes.size() < kOverhead || protectedBytes[0] != kFormatVersion) {
    return StageFailure("DECRYPT");
  }
  auto key = ReadKey(ctx);
  if (!key) {
    if (IsContextError(key.error())) return key.error();
    return StageFailure("DECRYPT", key.error());
  }
  // Byte 0 is the version, bytes 1 to 12 are the nonce, and the rest from byte 13 is ciphertext
  // with the tag, mirroring the order in which Protect appends them.
  auto opened =
      AesGcmOpen(key->view(), protectedBytes.substr(1, kGcmNonceSize),
                 protectedBytes.substr(1 + kGcmNonceSize), AssociatedData(associatedData));
  if (!opened) return StageFailure("DECRYPT", opened.error());
  return opened;
}

}  // namespace quorvel::credentials
