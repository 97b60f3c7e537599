// Cryptographic building blocks on OpenSSL: SHA-256, CSPRNG bytes, base64 /
// base64url / hex with strict decoding, constant-time comparison, SecureBuffer
// and Wipe for secrets in memory, and AES-256-GCM sealing with associated data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quorvel {

inline constexpr Code InvalidEncoding{"invalid encoding"};
inline constexpr Code AuthenticationFailed{"message authentication failed"};
inline constexpr Code RandomUnavailable{"random source unavailable"};
inline constexpr Code InvalidKey{"invalid key"};

// ---- Secrets in memory ----

// Overwrites the string's whole buffer with zeros and empties it.
void Wipe(std::string& secret);

// Owns bytes that are wiped when released, when resized (the old block) and
// when moved from. Not copyable: a secret is duplicated only on purpose.
class SecureBuffer {
 public:
  SecureBuffer() = default;
  explicit SecureBuffer(std::size_t size);  // zero-filled
  explicit SecureBuffer(std::string_view bytes);
  ~SecureBuffer();
  SecureBuffer(SecureBuffer&& other) noexcept;
  SecureBuffer& operator=(SecureBuffer&& other) noexcept;
  SecureBuffer(const SecureBuffer&) = delete;
  SecureBuffer& operator=(const SecureBuffer&) = delete;

  SecureBuffer Clone() const { return SecureBuffer(view()); }

  unsigned char* data() { return data_; }
  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {reinterpret_cast<const char*>(data_), size_}; }

  // New bytes are zero.
  void resize(std::size_t size);
  void append(std::string_view bytes);
  // Wipes and releases the bytes.
  void clear();

 private:
  void Reserve(std::size_t capacity);

  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// ---- Hashing and randomness ----

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::string_view bytes);
  // Ends the hash; the object cannot be updated afterwards.
  Sha256Digest Finish();
  std::string FinishHex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

Sha256Digest Sha256Of(std::string_view bytes);
std::string Sha256Hex(std::string_view bytes);

// Bytes from the operating system's CSPRNG (OpenSSL RAND_bytes).
Result<std::string> RandomBytes(std::size_t count);
Error FillRandom(unsigned char* out, std::size_t count);

// Equal length and equal bytes, in time that depends on the length only.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

// ---- Text encodings ----

enum class Base64 {
  Standard,     // RFC 4648 section 4, with '=' padding
  StandardRaw,  // section 4 without padding
  Url,          // section 5 ('-' and '_'), with padding
  UrlRaw,       // section 5 without padding
};

std::string Base64Encode(std::string_view bytes, Base64 alphabet = Base64::Standard);
// Strict: only the alphabet's characters, padding exactly as the variant says,
// no white space, and unused trailing bits must be zero. Else InvalidEncoding.
Result<std::string> Base64Decode(std::string_view text, Base64 alphabet = Base64::Standard);

// Lower-case hexadecimal.
std::string HexEncode(std::string_view bytes);
std::string HexEncode(const std::uint8_t* bytes, std::size_t count);
// Even length, digits of either case; else InvalidEncoding.
Result<std::string> HexDecode(std::string_view text);

// ---- AES-256-GCM ----

inline constexpr std::size_t kAesKeySize = 32;
inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;

// Returns the ciphertext followed by the 16-byte tag. The key must be 32
// bytes and the nonce 12 (else InvalidKey); a nonce must never repeat under a key.
Result<std::string> AesGcmSeal(std::string_view key, std::string_view nonce,
                               std::string_view plaintext, std::string_view associatedData);
// Opens ciphertext-and-tag; any change to key, nonce, ciphertext, tag or
// associated data is AuthenticationFailed.
Result<SecureBuffer> AesGcmOpen(std::string_view key, std::string_view nonce,
                                std::string_view sealed, std::string_view associatedData);

}  // namespace quorvel
