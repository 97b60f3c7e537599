/*
 * Pins the text form of a UUID from both directions: what UUID::Parse refuses, what it accepts,
 * and what NewUUID produces. A refused text must also fail ValidUUID, and an accepted one must
 * come back from String in lower case. The last test sends generated ids through Parse again, so
 * it leans on the behaviour checked before it.
 */
#include "core/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace quorvel {
namespace {

TEST(UUID, ParseRefusesOtherForms) {
  struct Case {
    const char* name;
    const char* text;
  };
  // The moved dash, leading space and plus sign keep the length at 36, so a length check alone
  // would let them through. Number conversions such as strtoul also skip a leading space or sign.
  const Case cases[] = {
      {"32 digits", "0123456789abcdef0123456789abcdef"},
      {"braces", "{01234567-89ab-cdef-0123-456789abcdef}"},
      {"35 characters", "01234567-89ab-cdef-0123-456789abcde"},
      {"37 characters", "01234567-89ab-cdef-0123-456789abcdef0"},
      {"non-hex digit", "01234567-89ab-cdef-0123-456789abcdeg"},
      {"dash moved", "0123456-789ab-cdef-0123-456789abcdef"},
      {"urn prefix", "urn:uuid:01234567-89ab-cdef-0123-45"},
      {"spaces", " 1234567-89ab-cdef-0123-456789abcdef"},
      {"plus sign in a group", "+1234567-89ab-cdef-0123-456789abcdef"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(UUID::Parse(c.text).error().Is(InvalidUUID)) << c.name;
    EXPECT_FALSE(ValidUUID(c.text)) << c.name;
  }
}

TEST(UUID, ParseAcceptsAnyCaseAndVersion) {
  struct Case {
    const char* name;
    const char* text;
    int version;
  };
  const Case cases[] = {
      {"lower-case v4", "f47ac10b-58cc-4372-a567-0e02b2c3d479", 4},
      {"upper-case", "F47AC10B-58CC-4372-A567-0E02B2C3D479", 4},
      {"mixed case", "F47ac10B-58cc-4372-A567-0e02B2c3D479", 4},
      {"version 1", "6ba7b810-9dad-11d1-80b4-00c04fd430c8", 1},
      {"version 7", "018f3e6a-7b2c-7cc1-9f00-3a4b5c6d7e8f", 7},
      {"nil", "00000000-0000-0000-0000-000000000000", 0},
  };
  for (const auto& c : cases) {
    auto parsed = UUID::Parse(c.text);
    ASSERT_TRUE(parsed) << c.name;
    EXPECT_EQ(parsed->Version(), c.version) << c.name;
    std::string lower = c.text;
    // The cast to unsigned char matters because std::tolower is undefined for negative char
    // values.
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(parsed->String(), lower) << c.name;
  }
}

TEST(UUID, NewIsVersion4LowerCaseAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string id = NewUUID();
    ASSERT_EQ(id.size(), 36u);
    auto parsed = UUID::Parse(id);
    ASSERT_TRUE(parsed) << id;
    EXPECT_EQ(parsed->Version(), 4);
    // Byte 8 opens the fourth group, and its top two bits must be 10: a group starting a5 gives
    // 0xA5 & 0xC0 = 0x80.
    EXPECT_EQ(parsed->bytes()[8] & 0xC0, 0x80) << "RFC 4122 variant";
    EXPECT_EQ(parsed->String(), id);
    EXPECT_TRUE(seen.insert(id).second);
  }
}

}  // namespace
}  // namespace quorvel
