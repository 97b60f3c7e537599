/*
 * Pins the hashing, random, comparison, encoding, secret-holding and AES-GCM helpers to known
 * vectors and to each other. Encoders are compared with exact text, and decoders must either give
 * the original bytes back or refuse with InvalidEncoding. The AES-GCM tests share a fixture of
 * key, nonce, plaintext and associated data: they seal first, then open either the untouched
 * result or a copy in which a single input was changed. Fallible calls return a result that is
 * asserted before it is used where failure would make the later checks meaningless.
 */
#include "core/crypto.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(Sha256, KnownDigests) {
  // FIPS 180-2 examples.
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Splitting the input must not change the digest. The pieces are 40 and 16 bytes, 56 together,
  // which leaves no room in a 64-byte block for the padding byte and the 8-byte length, so
  // finishing has to process a second block.
  Sha256 incremental;
  incremental.Update("abcdbcdecdefdefgefghfghighijhijkijkljklm");
  incremental.Update("klmnlmnomnopnopq");
  EXPECT_EQ(incremental.FinishHex(),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  auto digest = Sha256Of("abc");
  EXPECT_EQ(HexEncode(digest.data(), digest.size()), Sha256Hex("abc"));
}

TEST(Random, BytesDiffer) {
  auto a = RandomBytes(32);
  auto b = RandomBytes(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
  // Zero is a valid length and yields an engaged, empty result, so emptiness must not be read as
  // failure.
  auto none = RandomBytes(0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(ConstantTimeEqual, ComparesLengthAndBytes) {
  EXPECT_TRUE(ConstantTimeEqual("token", "token"));
  EXPECT_TRUE(ConstantTimeEqual("", ""));
  EXPECT_FALSE(ConstantTimeEqual("token", "tokeN"));
  // The shorter text is a prefix of the longer one, so comparing only the common length would
  // wrongly report a match.
  EXPECT_FALSE(ConstantTimeEqual("token", "token2"));
}

TEST(Base64, EncodesEachVariant) {
  // RFC 4648 section 10 test vectors, plus bytes that differ between alphabets.
  struct Case {
    // Built from a C literal, so a row cannot hold a zero byte: the string would end there.
    std::string bytes;
    const char* standard;
    const char* standardRaw;
    const char* url;
    const char* urlRaw;
  };
  // FB FF BF splits into the six-bit values 62, 63, 62, 63, exactly the two symbols on which the
  // alphabets disagree: "+/+/" against "-_-_". Dropping the last byte leaves 62, 63, 60 and one
  // padding character, which the raw variants omit.
  const Case cases[] = {
      {"", "", "", "", ""},
      {"f", "Zg==", "Zg", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v", "Zm9v", "Zm9v"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xFB\xFF\xBF", "+/+/", "+/+/", "-_-_", "-_-_"},
      {"\xFB\xFF", "+/8=", "+/8", "-_8=", "-_8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.bytes, Base64::Standard), c.standard);
    EXPECT_EQ(Base64Encode(c.bytes, Base64::StandardRaw), c.standardRaw);
    EXPECT_EQ(Base64Encode(c.bytes, Base64::Url), c.url);
    EXPECT_EQ(Base64Encode(c.bytes, Base64::UrlRaw), c.urlRaw);
    EXPECT_EQ(*Base64Decode(c.standard, Base64::Standard), c.bytes);
    EXPECT_EQ(*Base64Decode(c.standardRaw, Base64::StandardRaw), c.bytes);
    EXPECT_EQ(*Base64Decode(c.url, Base64::Url), c.bytes);
    EXPECT_EQ(*Base64Decode(c.urlRaw, Base64::UrlRaw), c.bytes);
  }
}

TEST(Base64, DecodeRefusesBadInput) {
  struct Case {
    const char* name;
    const char* text;
    Base64 alphabet;
  };
  // Decoding is strict so that one byte string has one accepted spelling per variant. "Zg==" is
  // "f"; in "Zh==" the second character is 33 instead of 32, so a leftover bit is set. Likewise
  // "Zm9" ends in 61 where "Zm8" ends in 60.
  const Case cases[] = {
      {"missing padding", "Zg", Base64::Standard},
      {"padding in raw", "Zg==", Base64::StandardRaw},
      {"too much padding", "Z===", Base64::Standard},
      {"padding inside", "Zg==Zg==", Base64::Standard},
      {"single trailing character", "Zm9vY", Base64::StandardRaw},
      {"character outside alphabet", "Zm9*", Base64::Standard},
      {"url characters in standard", "-_-_", Base64::Standard},
      {"standard characters in url", "+/+/", Base64::Url},
      {"white space", "Zm9v YmFy", Base64::Standard},
      {"line break", "Zm9v\r\nYmFy", Base64::Standard},
      {"non-zero trailing bits", "Zh==", Base64::Standard},
      {"non-zero trailing bits raw", "Zm9", Base64::UrlRaw},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(Base64Decode(c.text, c.alphabet).error().Is(InvalidEncoding)) << c.name;
  }
}

TEST(Hex, EncodeAndStrictDecode) {
  // The explicit length is needed because the literal starts with a zero byte and would otherwise
  // give an empty string.
  EXPECT_EQ(HexEncode(std::string("\x00\x7F\xAB\xFF", 4)), "007fabff");
  EXPECT_EQ(*HexDecode("007FabfF"), std::string("\x00\x7F\xAB\xFF", 4));
  EXPECT_EQ(*HexDecode(""), "");
  // "0g" and "0x00" have an even length, so they fail on their characters and not on the length
  // check.
  for (const char* bad : {"0", "abc", "0g", " 00", "0x00"}) {
    EXPECT_TRUE(HexDecode(bad).error().Is(InvalidEncoding)) << bad;
  }
}

TEST(SecureBuffer, OwnsGrowsAndMoves) {
  SecureBuffer buffer(std::string_view("secret"));
  buffer.append("-more");
  EXPECT_EQ(buffer.view(), "secret-more");
  buffer.resize(3);
  EXPECT_EQ(buffer.view(), "sec");
  // Growing again must expose zeros, not the "re" of "secret" that used to occupy positions 3 and
  // 4.
  buffer.resize(5);
  EXPECT_EQ(buffer.view(), std::string_view("sec\0\0", 5));
  SecureBuffer moved(std::move(buffer));
  EXPECT_EQ(moved.size(), 5u);
  EXPECT_TRUE(buffer.empty());  // NOLINT(bugprone-use-after-move): moved-from state is defined
  EXPECT_EQ(buffer.data(), nullptr);
  SecureBuffer assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.view().substr(0, 3), "sec");
  // Clone makes an independent buffer: clearing the source below must leave the copy's bytes in
  // place.
  SecureBuffer copy = assigned.Clone();
  assigned.clear();
  EXPECT_TRUE(assigned.empty());
  EXPECT_EQ(copy.view().substr(0, 3), "sec");
}

TEST(Wipe, ZeroesTheWholeBuffer) {
  std::string secret(64, 'x');
  // Shrinking keeps the allocation, and old characters remain past the new end. Wipe therefore has
  // to cover the capacity; zeroing only the ten characters in use would leave the rest readable.
  secret.resize(10);
  const char* data = secret.data();
  Wipe(secret);
  EXPECT_TRUE(secret.empty());
  // The loop below reads through the old pointer, so the test must stop if the storage has moved.
  ASSERT_EQ(secret.data(), data) << "the buffer is kept, only zeroed";
  for (std::size_t i = 0; i < 64; ++i) EXPECT_EQ(data[i], '\0') << i;
}

// Supplies the accepted sizes, a 32-byte key and a 12-byte nonce. The associated data is
// authenticated but not stored in the sealed text, so opening needs the same value again.
class AesGcmTest : public ::testing::Test {
 protected:
  const std::string key = std::string(32, 'k');
  const std::string nonce = std::string(12, 'n');
  const std::string plaintext = "{\"refreshToken\":\"abc\"}";
  const std::string aad = "oauth\naccount-1";
};

TEST_F(AesGcmTest, SealThenOpenRoundTrips) {
  auto sealed = AesGcmSeal(key, nonce, plaintext, aad);
  ASSERT_TRUE(sealed);
  // The output is ciphertext as long as the plaintext plus the tag. The nonce is not included, so
  // whoever opens it must supply the nonce separately.
  EXPECT_EQ(sealed->size(), plaintext.size() + kGcmTagSize);
  auto opened = AesGcmOpen(key, nonce, *sealed, aad);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->view(), plaintext);

  // With nothing to encrypt, the output is the tag alone. Opening it succeeds with an empty
  // buffer, which differs from a failed open.
  auto empty = AesGcmSeal(key, nonce, "", "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), kGcmTagSize);
  auto openedEmpty = AesGcmOpen(key, nonce, *empty, "");
  ASSERT_TRUE(openedEmpty);
  EXPECT_TRUE(openedEmpty->empty());
}

TEST_F(AesGcmTest, TamperingIsDetected) {
  auto sealed = AesGcmSeal(key, nonce, plaintext, aad);
  ASSERT_TRUE(sealed);
  // Takes its string by value, so the sealed original stays intact for the other rows. Flipping
  // the lowest bit turns 'k' (0x6B) into 'j' (0x6A).
  auto flip = [](std::string s, std::size_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x01);
    return s;
  };
  struct Case {
    const char* name;
    std::string key, nonce, sealed, aad;
  };
  // Each row departs from the good call in one argument. Index 0 hits the ciphertext and the last
  // index hits the tag. The five-byte row must be refused before a tag length is subtracted from
  // its size.
  const Case cases[] = {
      {"ciphertext byte", key, nonce, flip(*sealed, 0), aad},
      {"tag byte", key, nonce, flip(*sealed, sealed->size() - 1), aad},
      {"associated data", key, nonce, *sealed, "oauth\naccount-2"},
      {"missing associated data", key, nonce, *sealed, ""},
      {"other key", flip(key, 5), nonce, *sealed, aad},
      {"other nonce", key, flip(nonce, 11), *sealed, aad},
      {"truncated", key, nonce, sealed->substr(0, sealed->size() - 1), aad},
      {"shorter than a tag", key, nonce, sealed->substr(0, 5), aad},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(AesGcmOpen(c.key, c.nonce, c.sealed, c.aad).error().Is(AuthenticationFailed))
        << c.name;
  }
}

TEST_F(AesGcmTest, WrongKeyOrNonceSizeIsRefused) {
  // Sixteen bytes would be a proper AES-128 key, but only the 32-byte form is wanted here. A nonce
  // of the wrong size reports the same InvalidKey code.
  EXPECT_TRUE(AesGcmSeal(std::string(16, 'k'), nonce, plaintext, aad).error().Is(InvalidKey));
  EXPECT_TRUE(AesGcmSeal(key, std::string(16, 'n'), plaintext, aad).error().Is(InvalidKey));
  // "x" is also too short to hold a tag, yet the answer is InvalidKey: argument sizes are judged
  // before authentication.
  EXPECT_TRUE(AesGcmOpen(std::string(31, 'k'), nonce, "x", aad).error().Is(InvalidKey));
}

}  // namespace
}  // namespace quorvel
