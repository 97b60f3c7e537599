/*
 * Wraps OpenSSL for hashing, random bytes, constant-time comparison and AES-256-GCM, and adds
 * Base64 and hex codecs and memory that is wiped before it is freed. Bad input and cipher failures
 * come back as errors, while failed buffer allocation or hash setup aborts the process. AesGcmOpen
 * decrypts straight into a SecureBuffer, so plaintext is erased on each exit that does not hand it
 * to the caller.
 */
#include "core/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace quorvel {

// ---- Secrets in memory ----

void Wipe(std::string& secret) {
  // Grow to the capacity first so that bytes left behind by earlier, longer
  // contents are overwritten too.
  secret.resize(secret.capacity());
  // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is not read
  // afterwards.
  OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

// The new bytes are zero, as resize fills whatever it adds.
SecureBuffer::SecureBuffer(std::size_t size) {
  resize(size);
}

SecureBuffer::SecureBuffer(std::string_view bytes) {
  append(bytes);
}

SecureBuffer::~SecureBuffer() {
  clear();
}

SecureBuffer::SecureBuffer(SecureBuffer&& other) noexcept
    : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
  // The source must give up the block, or both destructors would wipe and free it.
  other.data_ = nullptr;
  other.size_ = other.capacity_ = 0;
}

SecureBuffer& SecureBuffer::operator=(SecureBuffer&& other) noexcept {
  // Without this test a self-move would clear the buffer and lose its contents.
  if (this != &other) {
    // Wipes and frees the old contents before the pointer to them is overwritten.
    clear();
    data_ = other.data_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
  }
  return *this;
}

// Moves the contents to a larger block and never shrinks. realloc would not do, since it may
// release the old block without erasing it. Any pointer into the buffer is invalid after growth.
void SecureBuffer::Reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  auto* fresh = static_cast<unsigned char*>(std::calloc(capacity, 1));
  if (!fresh) std::abort();
  if (data_) {
    std::memcpy(fresh, data_, size_);
    // Cleanses the whole capacity, not just the used part, before the block goes back to the heap.
    OPENSSL_cleanse(data_, capacity_);
    std::free(data_);
  }
  data_ = fresh;
  capacity_ = capacity;
}

// Shrinking wipes the cut-off tail and keeps the block: going from 10 bytes to 4 erases bytes 4 to
// 9 and leaves the capacity alone. Growing fills the added bytes with zeros.
void SecureBuffer::resize(std::size_t size) {
  if (size > capacity_) Reserve(size);
  if (size < size_) {
    OPENSSL_cleanse(data_ + size, size_ - size);
  } else if (size > size_) {
    std::memset(data_ + size_, 0, size - size_);
  }
  size_ = size;
}

void SecureBuffer::append(std::string_view bytes) {
  // Also keeps memcpy from being called with the null data_ of an empty buffer.
  if (bytes.empty()) return;
  if (size_ + bytes.size() > capacity_) {
    // Doubling keeps repeated appends from copying each time. With capacity 16 and 10 bytes used,
    // adding 10 needs 20 and reserves 32; adding 40 instead needs 50, which exceeds 32, so 50 is
    // reserved.
    std::size_t grown = capacity_ * 2;
    Reserve(grown > size_ + bytes.size() ? grown : size_ + bytes.size());
  }
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

// Unlike resize(0), this also gives the block back. It leaves the object empty and usable, and
// calling it twice is harmless.
void SecureBuffer::clear() {
  if (data_) {
    OPENSSL_cleanse(data_, capacity_);
    std::free(data_);
  }
  data_ = nullptr;
  size_ = capacity_ = 0;
}

// ---- Hashing and randomness ----

struct Sha256::State {
  // Owned by the enclosing Sha256: created in its constructor and freed in its destructor.
  EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  // Allocation or initialisation failing here means OpenSSL itself is broken.
  if (!state_->ctx || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1) std::abort();
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(state_->ctx);
}

void Sha256::Update(std::string_view bytes) {
  EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size());
}

// Ends the hash. The OpenSSL context takes no further data until it is initialised again, which
// happens only in the constructor, so each object yields one digest.
Sha256Digest Sha256::Finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->ctx, digest.data(), &length);
  return digest;
}

std::string Sha256::FinishHex() {
  auto digest = Finish();
  return HexEncode(digest.data(), digest.size());
}

Sha256Digest Sha256Of(std::string_view bytes) {
  Sha256 hash;
  hash.Update(bytes);
  return hash.Finish();
}

std::string Sha256Hex(std::string_view bytes) {
  auto digest = Sha256Of(bytes);
  return HexEncode(digest.data(), digest.size());
}

// RAND_bytes takes an int count, so larger requests are filled in chunks of at most INT_MAX. On
// failure the buffer may be partly filled and must not be used.
Error FillRandom(unsigned char* out, std::size_t count) {
  while (count > 0) {
    int chunk = count > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(count);
    if (RAND_bytes(out, chunk) != 1) return RandomUnavailable;
    out += chunk;
    count -= static_cast<std::size_t>(chunk);
  }
  return {};
}

Result<std::string> RandomBytes(std::size_t count) {
  std::string out(count, '\0');
  if (auto err = FillRandom(reinterpret_cast<unsigned char*>(out.data()), count)) return err;
  return out;
}

// Unequal lengths answer at once. For equal lengths the time depends on the length and not on
// where the first difference lies.
bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// ---- Text encodings ----

namespace {

constexpr char kStandardAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Differs from the standard alphabet only in its last two characters, which stand for 62 and 63.
constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

bool IsUrl(Base64 a) {
  return a == Base64::Url || a == Base64::UrlRaw;
}
bool IsPadded(Base64 a) {
  return a == Base64::Standard || a == Base64::Url;
}

// Gives 0 to 63, or -1 for a character outside the chosen alphabet. '=' is also -1, so padding
// left inside the data is refused by the decoder.
int Sextet(char c, bool url) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == (url ? '-' : '+')) return 62;
  if (c == (url ? '_' : '/')) return 63;
  return -1;
}

// Accepts both letter cases, although HexEncode writes only lower case.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Each 3 bytes become 4 characters. For 5 bytes, whole is 1 and rest is 2, giving 8 characters
// with padding or 4 + 3 = 7 without.
std::string Base64Encode(std::string_view bytes, Base64 alphabet) {
  const char* table = IsUrl(alphabet) ? kUrlAlphabet : kStandardAlphabet;
  const std::size_t whole = bytes.size() / 3;
  const std::size_t rest = bytes.size() - whole * 3;
  std::size_t length = whole * 4;
  if (rest > 0) length += IsPadded(alphabet) ? 4 : rest + 1;
  // Sized once and written through a pointer: inline images are encoded
  // whole into data URLs, so this runs over megabytes per message.
  std::string out(length, '\0');
  char* o = out.data();
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t k = 0; k < whole; ++k, in += 3, o += 4) {
    // Packs three bytes into 24 bits and cuts them into four 6-bit indexes: "Man" is 0x4D616E,
    // which gives 19, 22, 5, 46 and so "TWFu".
    std::uint32_t v = std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8 | in[2];
    o[0] = table[v >> 18];
    o[1] = table[(v >> 12) & 63];
    o[2] = table[(v >> 6) & 63];
    o[3] = table[v & 63];
  }
  if (rest > 0) {
    // Absent bytes count as zero bits. A lone "M" becomes 0x4D0000, whose first two indexes are 19
    // and 16, so the padded output is "TQ==".
    std::uint32_t v = std::uint32_t{in[0]} << 16 | (rest == 2 ? std::uint32_t{in[1]} << 8 : 0);
    o[0] = table[v >> 18];
    o[1] = table[(v >> 12) & 63];
    if (rest == 2) o[2] = table[(v >> 6) & 63];
    // The unpadded forms reserved only rest + 1 characters, so writing '=' there would run past
    // the end of the string.
    if (IsPadded(alphabet)) {
      if (rest == 1) o[2] = '=';
      o[3] = '=';
    }
  }
  return out;
}

// Strict decoder: whitespace, foreign characters, wrong padding and non-zero leftover bits are all
// refused. "TQ==" decodes to "M", but "TR==" fails because its last four bits are 0001.
Result<std::string> Base64Decode(std::string_view text, Base64 alphabet) {
  const bool url = IsUrl(alphabet);
  std::size_t dataLength = text.size();
  if (IsPadded(alphabet)) {
    if (text.size() % 4 != 0) return InvalidEncoding;
    // Strips at most two '='. In "Z===" one remains in the data, and Sextet rejects it.
    if (dataLength > 0 && text[dataLength - 1] == '=') --dataLength;
    if (dataLength > 0 && text[dataLength - 1] == '=') --dataLength;
  }
  // A final group of one character cannot carry a whole byte.
  if (dataLength % 4 == 1) return InvalidEncoding;
  if (IsPadded(alphabet) && text.size() - dataLength != (4 - dataLength % 4) % 4) {
    return InvalidEncoding;
  }
  std::string out;
  // The extra 2 covers the most a partial final group can add: 7 characters give 3 + 2 = 5 bytes.
  out.reserve(dataLength / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < dataLength; ++i) {
    int v = Sextet(text[i], url);
    if (v < 0) return InvalidEncoding;
    // Older bits simply shift out of the unsigned accumulator; only the lowest `bits` bits are
    // still waiting to be written.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    // One character completes at most one byte. Over a group of four, the bits left waiting are 6,
    // 4, 2 and 0.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // RFC 4648 section 3.5: the bits left over must be zero in canonical text.
  if ((acc & ((1u << bits) - 1)) != 0) return InvalidEncoding;
  return out;
}

std::string HexEncode(const std::uint8_t* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(count * 2, '\0');
  for (std::size_t i = 0; i < count; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return out;
}

std::string HexEncode(std::string_view bytes) {
  return HexEncode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// Takes two digits per byte, high half first, so "4a" gives 0x4A. Empty text gives an empty
// result, and an odd length is refused.
Result<std::string> HexDecode(std::string_view text) {
  if (text.size() % 2 != 0) return InvalidEncoding;
  std::string out(text.size() / 2, '\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = HexValue(text[2 * i]);
    int lo = HexValue(text[2 * i + 1]);
    // Tested before the halves are combined, because a -1 would otherwise spoil the byte.
    if (hi < 0 || lo < 0) return InvalidEncoding;
    out[i] = static_cast<char>(hi << 4 | lo);
  }
  return out;
}

// ---- AES-256-GCM ----

namespace {

// Frees the OpenSSL context on each return path. Copying is deleted because two owners would free
// it twice. ctx may be null after construction, so users test it first.
struct CipherContext {
  CipherContext() : ctx(EVP_CIPHER_CTX_new()) {}
  ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
  CipherContext(const CipherContext&) = delete;
  CipherContext& operator=(const CipherContext&) = delete;
  EVP_CIPHER_CTX* ctx;
};

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// EVP lengths are int; texts past that are refused rather than truncated.
bool FitsInt(std::string_view s) {
  return s.size() <= static_cast<std::size_t>(INT_MAX) - 64;
}

}  // namespace

// Returns the ciphertext followed by the tag. The nonce is not part of the result, so the caller
// must keep it for AesGcmOpen, and it must never repeat under the same key.
Result<std::string> AesGcmSeal(std::string_view key, std::string_view nonce,
                               std::string_view plaintext, std::string_view associatedData) {
  if (key.size() != kAesKeySize || nonce.size() != kGcmNonceSize) return InvalidKey;
  if (!FitsInt(plaintext) || !FitsInt(associatedData)) return InvalidKey;
  CipherContext c;
  if (!c.ctx) return Error::Message("aes-gcm: no cipher context");
  int length = 0;
  std::string out(plaintext.size() + kGcmTagSize, '\0');
  auto* outBytes = reinterpret_cast<unsigned char*>(out.data());
  // The order matters: choose the cipher, set the nonce length, and only then supply key and
  // nonce, since the nonce is read at the length in force.
  if (EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kGcmNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, Bytes(key), Bytes(nonce)) != 1) {
    return Error::Message("aes-gcm: cipher setup failed");
  }
  // A null output marks the input as associated data, which is authenticated but not encrypted. It
  // has to go in before any plaintext.
  if (!associatedData.empty() && EVP_EncryptUpdate(c.ctx, nullptr, &length, Bytes(associatedData),
                                                   static_cast<int>(associatedData.size())) != 1) {
    return Error::Message("aes-gcm: associated data refused");
  }
  int written = 0;
  if (!plaintext.empty()) {
    if (EVP_EncryptUpdate(c.ctx, outBytes, &length, Bytes(plaintext),
                          static_cast<int>(plaintext.size())) != 1) {
      return Error::Message("aes-gcm: encryption failed");
    }
    written = length;
  }
  // The tag exists only once Final has run. It is written right behind the ciphertext, so an empty
  // plaintext yields the tag alone.
  if (EVP_EncryptFinal_ex(c.ctx, outBytes + written, &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kGcmTagSize, outBytes + plaintext.size()) !=
          1) {
    return Error::Message("aes-gcm: encryption failed");
  }
  return out;
}

// Reverses AesGcmSeal and needs the same key, nonce and associated data. A mismatch in any of
// them, or altered bytes, ends as AuthenticationFailed; a key or nonce of the wrong size is
// InvalidKey.
Result<SecureBuffer> AesGcmOpen(std::string_view key, std::string_view nonce,
                                std::string_view sealed, std::string_view associatedData) {
  if (key.size() != kAesKeySize || nonce.size() != kGcmNonceSize) return InvalidKey;
  // Must precede the substr below, as the subtraction would wrap around for input shorter than a
  // tag.
  if (sealed.size() < kGcmTagSize) return AuthenticationFailed;
  if (!FitsInt(sealed) || !FitsInt(associatedData)) return AuthenticationFailed;
  std::string_view ciphertext = sealed.substr(0, sealed.size() - kGcmTagSize);
  // Copied because EVP_CIPHER_CTX_ctrl takes a non-const pointer, which a string_view cannot
  // provide.
  std::string tag(sealed.substr(ciphertext.size()));
  CipherContext c;
  if (!c.ctx) return Error::Message("aes-gcm: no cipher context");
  int length = 0;
  if (EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kGcmNonceSize, nullptr) != 1 ||
      EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, Bytes(key), Bytes(nonce)) != 1) {
    return Error::Message("aes-gcm: cipher setup failed");
  }
  if (!associatedData.empty() && EVP_DecryptUpdate(c.ctx, nullptr, &length, Bytes(associatedData),
                                                   static_cast<int>(associatedData.size())) != 1) {
    return AuthenticationFailed;
  }
  // Holds decrypted bytes before the tag has been checked, so it must not be returned or read
  // until Final succeeds.
  SecureBuffer plain(ciphertext.size());
  if (!ciphertext.empty() && EVP_DecryptUpdate(c.ctx, plain.data(), &length, Bytes(ciphertext),
                                               static_cast<int>(ciphertext.size())) != 1) {
    return AuthenticationFailed;
  }
  // GCM produces no bytes at the end; the block only gives Final a valid target.
  unsigned char finalBlock[16];
  // The expected tag has to be set before Final, which is the step that compares it.
  if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kGcmTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(c.ctx, finalBlock, &length) != 1) {
    // The plaintext buffer is wiped by its destructor; nothing unauthenticated leaves.
    return AuthenticationFailed;
  }
  return plain;
}

}  // namespace quorvel
