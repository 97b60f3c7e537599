// UTF-8 text helpers: validity, code-point counting and iteration, `Clip` (the
// length bound applied to every received text), invalid-sequence replacement,
// ASCII case folding, Unicode trim and simple per-code-point lower-casing (ICU).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// One decoded step: a code point and the bytes it took. An invalid sequence
// decodes as kReplacement with valid == false and length 1 (one bad byte).
struct Decoded {
  char32_t codePoint;
  std::size_t length;
  bool valid;
};

// Decodes at `offset` (which must be < text.size()). Refuses overlong forms,
// surrogates and values above U+10FFFF, as RFC 3629 requires.
Decoded DecodeAt(std::string_view text, std::size_t offset);

// Appends the UTF-8 form of `codePoint`; surrogates and out-of-range values
// become U+FFFD.
void Append(std::string& out, char32_t codePoint);

// Calls fn(char32_t codePoint, bool valid) for each step; a run of invalid bytes
// is reported once per byte.
template <class F>
void ForEachCodePoint(std::string_view text, F&& fn) {
  for (std::size_t i = 0; i < text.size();) {
    Decoded d = DecodeAt(text, i);
    fn(d.codePoint, d.valid);
    i += d.length;
  }
}

// The number of leading bytes below 0x80, found a machine word at a time; the
// fast path of the functions below for text that is mostly ASCII.
std::size_t AsciiPrefixLength(std::string_view text);

bool IsValid(std::string_view text);

// Code points of valid text; each invalid byte counts as one.
std::size_t CountCodePoints(std::string_view text);

// Every run of invalid bytes becomes one U+FFFD.
std::string ReplaceInvalid(std::string_view text);

// ReplaceInvalid, then at most `maxCodePoints` code points.
std::string Clip(std::string_view text, std::size_t maxCodePoints);

bool IsAsciiOnly(std::string_view text);
char AsciiLower(char c);
// Lower-cases A-Z only; every other byte is kept as it is.
std::string AsciiLower(std::string_view text);
bool AsciiEqualFold(std::string_view a, std::string_view b);

// Unicode White_Space (includes U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000).
bool IsSpace(char32_t codePoint);
// Removes Unicode white space at both ends; invalid bytes are not white space.
std::string_view Trim(std::string_view text);
std::string_view TrimLeft(std::string_view text);
std::string_view TrimRight(std::string_view text);

// Simple (one-to-one) Unicode lower-case mapping per code point; invalid runs
// become U+FFFD.
std::string Lower(std::string_view text);

}  // namespace quorvel::utf8
