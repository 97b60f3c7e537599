/*
 * Tests UTF-8 validation, repair, clipping, counting, trimming and case mapping, mostly with
 * tables of hand-written byte strings. Functions that walk the text must agree on where each code
 * point starts and how far an invalid sequence reaches. A large sweep therefore compares the fast
 * ASCII paths with plain decoding through ForEachCodePoint and DecodeAt. Invalid bytes never count
 * as white space, and functions that repair text write U+FFFD for them.
 */
#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quorvel::utf8 {
namespace {

// The UTF-8 bytes of U+FFFD, the replacement character.
const std::string kFffd = "\xEF\xBF\xBD";

TEST(Utf8, IsValid) {
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  };
  // C0 AF spells "/" in two bytes where one is enough, ED A0 80 would be U+D800, and F4 90 80 80
  // would be U+110000, one past the last code point. Checking only lead and continuation bytes
  // would accept all three.
  const Case cases[] = {
      {"empty", "", true},
      {"ascii", "hello", true},
      {"two to four bytes", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", true},
      {"highest code point", "\xF4\x8F\xBF\xBF", true},
      {"lone continuation", "a\x80", false},
      {"truncated three-byte", "\xE4\xB8", false},
      {"overlong slash", "\xC0\xAF", false},
      {"overlong three-byte", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
      {"byte FF", "\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValid(c.text), c.valid) << c.name;
}

TEST(Utf8, ClipReplacesInvalidRunsAndKeepsAtMostN) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t n;
    std::string want;
  };
  // The limit counts code points, and a run of invalid bytes counts as one: "a", three bad bytes
  // and "b" fit into 3. A genuine U+FFFD is ordinary text and does not merge with a bad byte after
  // it, so that row gives two. Some literals are split so that a following letter is not read as
  // part of the hex escape.
  const Case cases[] = {
      {"shorter than n", "abc", 5, "abc"},
      {"exactly n", "abc", 3, "abc"},
      {"one over n", "abcd", 3, "abc"},
      {"zero", "abc", 0, ""},
      {"multibyte at the bound", "\xE4\xB8\xAD\xE6\x96\x87x", 2, "\xE4\xB8\xAD\xE6\x96\x87"},
      {"run of invalid bytes is one code point",
       "a\xFF\xFE\xFD"
       "b",
       3, "a" + kFffd + "b"},
      {"invalid run cut at the bound",
       "ab\xFF\xFF"
       "cd",
       3, "ab" + kFffd},
      {"truncated sequence at the end", "ab\xE4\xB8", 5, "ab" + kFffd},
      {"invalid between valid multibyte", "\xC3\xA9\x80\xC3\xA9", 3,
       "\xC3\xA9" + kFffd + "\xC3\xA9"},
      {"surrogate bytes", "\xED\xA0\x80z", 9, kFffd + "z"},
      {"real U+FFFD is kept as it is", kFffd + "\xFF", 9, kFffd + kFffd},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Clip(c.text, c.n), c.want) << c.name;
    EXPECT_TRUE(IsValid(Clip(c.text, c.n))) << c.name;
  }
}

TEST(Utf8, ReplaceInvalidLeavesValidTextAlone) {
  EXPECT_EQ(ReplaceInvalid("\xE4\xB8\xAD abc"), "\xE4\xB8\xAD abc");
  EXPECT_EQ(ReplaceInvalid("x\xC0\xAFy"), "x" + kFffd + "y");
}

TEST(Utf8, CountCodePoints) {
  EXPECT_EQ(CountCodePoints(""), 0u);
  EXPECT_EQ(CountCodePoints("a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"), 4u);
  // Counting treats each of these bad bytes as a code point, giving 3, while Clip writes the same
  // run as a single U+FFFD.
  EXPECT_EQ(CountCodePoints("a\xFF\xFE"), 3u);
}

// The word-at-a-time ASCII path against a decoding step by step, with one
// non-ASCII sequence at every offset around the blocks and words it reads.
TEST(Utf8, AsciiFastPathAgreesWithStepwiseDecoding) {
  struct Sequence {
    const char* name;
    std::string bytes;
  };
  const Sequence sequences[] = {
      {"two-byte", "\xC3\xA9"},          {"four-byte", "\xF0\x9F\x98\x80"},
      {"lone byte FF", "\xFF"},          {"truncated three-byte", "\xE4\xB8"},
      {"two invalid bytes", "\x80\x80"},
  };
  for (const Sequence& seq : sequences) {
    // Going up to 33 puts the sequence at every position within four eight-byte words and just
    // beyond them.
    for (std::size_t before = 0; before <= 33; ++before) {
      for (std::size_t after : {0u, 1u, 7u, 8u, 9u}) {
        std::string text = std::string(before, 'a') + seq.bytes + std::string(after, 'b');
        std::vector<std::pair<char32_t, bool>> steps;
        // Records the reference decoding, one entry per step, against which the faster functions
        // are judged.
        ForEachCodePoint(text, [&](char32_t cp, bool valid) { steps.emplace_back(cp, valid); });
        bool valid = true;
        for (const auto& step : steps) valid = valid && step.second;
        std::string where = std::string(seq.name) + " after " + std::to_string(before) + ", then " +
                            std::to_string(after);
        EXPECT_EQ(AsciiPrefixLength(text), before) << where;
        EXPECT_EQ(IsAsciiOnly(text), false) << where;
        EXPECT_EQ(IsValid(text), valid) << where;
        EXPECT_EQ(CountCodePoints(text), steps.size()) << where;
        // Clip at every length: n code points of the stepwise decoding, each
        // run of invalid steps written once as U+FFFD.
        for (std::size_t n = 0; n <= steps.size() + 1; ++n) {
          std::string want;
          std::size_t count = 0;
          bool inRun = false;
          // Rebuilds the expected text independently of Clip. For "a", two bad bytes and "b" with
          // n = 2, it writes "a" and one U+FFFD, then stops; with n = 3 it skips the second bad
          // byte and adds "b".
          for (std::size_t i = 0, at = 0; i < steps.size() && count < n; ++i) {
            Decoded d = DecodeAt(text, at);
            if (d.valid) {
              want += text.substr(at, d.length);
              ++count;
              inRun = false;
            } else if (!inRun) {
              want += kFffd;
              ++count;
              inRun = true;
            }
            // Advances inside a run as well, where nothing is written, so that position and step
            // index stay together.
            at += d.length;
          }
          EXPECT_EQ(Clip(text, n), want) << where << ", clipped to " << n;
        }
      }
    }
  }
  EXPECT_EQ(AsciiPrefixLength(""), 0u);
  EXPECT_EQ(AsciiPrefixLength(std::string(40, 'x')), 40u);
  EXPECT_TRUE(IsAsciiOnly(std::string(40, 'x')));
}

TEST(Utf8, TrimRightReadsCodePointsFromTheEnd) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // Working from the end must not mistake part of a sequence for a space. E3 80 80 is a space, but
  // with another 80 after it the text ends in a stray byte and nothing is trimmed. After a stray
  // F0 the space is still recognised and removed, leaving the F0.
  const Case cases[] = {
      {"ideographic space", "a\xE3\x80\x80", "a"},
      {"several kinds", "a \xC2\xA0\xE2\x80\x8A\xE3\x80\x80\t", "a"},
      {"truncated space is not space", "a\xE3\x80", "a\xE3\x80"},
      {"continuation after a space", "a\xE3\x80\x80\x80", "a\xE3\x80\x80\x80"},
      {"orphan continuation bytes", "\x80\x80\x80\x80 ", "\x80\x80\x80\x80"},
      {"space inside a longer sequence", "a\xF0\xE3\x80\x80", "a\xF0"},
      {"non-space multibyte", "\xE4\xB8\xAD ", "\xE4\xB8\xAD"},
      {"all space", "\xE3\x80\x80 \xC2\x85", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimRight(c.text), c.want) << c.name;
}

TEST(Utf8, ForEachCodePointAndAppendRoundTrip) {
  std::string text = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";
  std::vector<char32_t> points;
  ForEachCodePoint(text, [&](char32_t cp, bool valid) {
    EXPECT_TRUE(valid);
    points.push_back(cp);
  });
  EXPECT_EQ(points, (std::vector<char32_t>{U'a', 0xE9, 0x4E2D, 0x1F600}));
  std::string back;
  for (char32_t cp : points) Append(back, cp);
  EXPECT_EQ(back, text);
  std::string surrogate;
  // Surrogates have no valid UTF-8 form, so Append writes U+FFFD in their place.
  Append(surrogate, 0xD800);
  EXPECT_EQ(surrogate, kFffd);
}

TEST(Utf8, AsciiFolding) {
  EXPECT_TRUE(IsAsciiOnly("Hello, World!"));
  EXPECT_FALSE(IsAsciiOnly("caf\xC3\xA9"));
  // C3 89 is a capital letter with an accent and stays as it is; Lower, tested below, does map it.
  EXPECT_EQ(AsciiLower("INBOX \xC3\x89"), "inbox \xC3\x89");
  EXPECT_TRUE(AsciiEqualFold("\\Seen", "\\SEEN"));
  EXPECT_FALSE(AsciiEqualFold("\\Seen", "\\Seen "));
  // Only ASCII letters fold: the Kelvin sign is not "k".
  EXPECT_FALSE(AsciiEqualFold("k", "\xE2\x84\xAA"));
}

TEST(Utf8, TrimRemovesUnicodeWhiteSpace) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // Trimming follows Unicode white space, so the no-break and ideographic spaces go, while U+FEFF
  // stays because it lacks that property.
  const Case cases[] = {
      {"ascii", " \t\r\nabc \n", "abc"},
      {"no-break space",
       "\xC2\xA0"
       "abc\xC2\xA0",
       "abc"},
      {"ideographic space", "\xE3\x80\x80\xE4\xB8\xAD\xE3\x80\x80", "\xE4\xB8\xAD"},
      {"inner space kept", " a b ", "a b"},
      {"only space", " \xE3\x80\x80 ", ""},
      {"zero-width no-break is not space",
       "\xEF\xBB\xBF"
       "a",
       "\xEF\xBB\xBF"
       "a"},
      {"invalid byte is not space", " \xFF ", "\xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(Trim(c.text), c.want) << c.name;
  EXPECT_EQ(TrimLeft("  a "), "a ");
  EXPECT_EQ(TrimRight("  a "), "  a");
}

TEST(Utf8, LowerMapsEachCodePoint) {
  EXPECT_EQ(Lower("ABC Xyz"), "abc xyz");
  EXPECT_EQ(Lower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");  // ÉTÉ
  EXPECT_EQ(Lower("\xCE\xA3\xCE\x91"), "\xCF\x83\xCE\xB1");    // ΣΑ, no final-sigma rule
  EXPECT_EQ(Lower("\xD0\x9F\xD0\xA0\xD0\x98"), "\xD0\xBF\xD1\x80\xD0\xB8");  // ПРИ
  EXPECT_EQ(Lower("\xE4\xB8\xAD"), "\xE4\xB8\xAD");
  // Lower also repairs its input: the two bad bytes form one run and become a single U+FFFD.
  EXPECT_EQ(Lower("A\xFF\xFE"
                  "B"),
            "a" + kFffd + "b");
}

}  // namespace
}  // namespace quorvel::utf8
