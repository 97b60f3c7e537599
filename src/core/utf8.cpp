#include "core/utf8.h"

#include <unicode/uchar.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace quorvel::utf8 {
namespace {

bool IsContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// The top bit of each byte of a 64-bit word: set in a word that holds any
// byte outside ASCII.
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

}  // namespace

std::size_t AsciiPrefixLength(std::string_view text) {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  // Mail text is mostly ASCII: many bytes per step until a block holds a
  // byte with its top bit set, then byte by byte to find which one.
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    if (_mm_movemask_epi8(block) != 0) break;
  }
#endif
  for (; i + sizeof(std::uint64_t) <= n; i += sizeof(std::uint64_t)) {
    std::uint64_t word;
    std::memcpy(&word, p + i, sizeof word);
    if (word & kHighBits) break;
  }
  while (i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
  return i;
}

Decoded DecodeAt(std::string_view text, std::size_t offset) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + offset;
  const std::size_t left = text.size() - offset;
  const Decoded bad{kReplacement, 1, false};
  unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t length;
  char32_t cp;
  // The allowed range of the second byte narrows for E0, ED, F0 and F4 so that
  // overlong forms, surrogates and values past U+10FFFF are refused
  // (RFC 3629 section 4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return bad;
  }
  if (left < length) return bad;
  if (p[1] < lo || p[1] > hi) return bad;
  for (std::size_t i = 1; i < length; ++i) {
    if (!IsContinuation(p[i])) return bad;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  return {cp, length, true};
}

void Append(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool IsValid(std::string_view text) {
  for (std::size_t i = AsciiPrefixLength(text); i < text.size();) {
    Decoded d = DecodeAt(text, i);
    if (!d.valid) return false;
    i += d.length;
    if (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) {
      i += AsciiPrefixLength(text.substr(i));
    }
  }
  return true;
}

std::size_t CountCodePoints(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t ascii = AsciiPrefixLength(text.substr(i));
    i += ascii;
    count += ascii;
    if (i < text.size()) {
      i += DecodeAt(text, i).length;
      ++count;
    }
  }
  return count;
}

std::string ReplaceInvalid(std::string_view text) {
  return Clip(text, std::string_view::npos);
}

std::string Clip(std::string_view text, std::size_t maxCodePoints) {
  std::string out;
  // Room for the common case without committing memory for a long text cut
  // short.
  std::size_t expected = maxCodePoints >= text.size() / 4 ? text.size() : maxCodePoints * 4;
  out.reserve(expected);
  std::size_t count = 0;
  bool inInvalidRun = false;
  // Valid bytes are copied in spans: [copyFrom, i) is valid and not yet in out.
  std::size_t copyFrom = 0;
  std::size_t i = 0;
  while (i < text.size() && count < maxCodePoints) {
    std::size_t ascii = std::min(AsciiPrefixLength(text.substr(i)), maxCodePoints - count);
    if (ascii > 0) {
      i += ascii;
      count += ascii;
      inInvalidRun = false;
      continue;
    }
    Decoded d = DecodeAt(text, i);
    if (d.valid) {
      i += d.length;
      ++count;
      inInvalidRun = false;
      continue;
    }
    out.append(text.substr(copyFrom, i - copyFrom));
    if (!inInvalidRun) {
      Append(out, kReplacement);
      ++count;
      inInvalidRun = true;
    }
    i += d.length;
    copyFrom = i;
  }
  out.append(text.substr(copyFrom, i - copyFrom));
  return out;
}

bool IsAsciiOnly(std::string_view text) {
  return AsciiPrefixLength(text) == text.size();
}

char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

bool AsciiEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

bool IsSpace(char32_t cp) {
  switch (cp) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view TrimLeft(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    Decoded d = DecodeAt(text, i);
    if (!d.valid || !IsSpace(d.codePoint)) break;
    i += d.length;
  }
  return text.substr(i);
}

std::string_view TrimRight(std::string_view text) {
  // Walks back one code point at a time. A byte that is not a continuation
  // byte always starts a code point of the forward decoding (a valid sequence
  // holds continuation bytes only after its first byte), so the last code
  // point is the sequence from the nearest such byte when that decodes to
  // exactly the end; otherwise the last byte is invalid and ends the trim.
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 &&
           IsContinuation(static_cast<unsigned char>(text[start]))) {
      --start;
    }
    Decoded d = DecodeAt(text, start);
    if (!d.valid || start + d.length != end || !IsSpace(d.codePoint)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view Trim(std::string_view text) {
  return TrimRight(TrimLeft(text));
}

std::string Lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inInvalidRun = false;
  for (std::size_t i = 0; i < text.size();) {
    Decoded d = DecodeAt(text, i);
    i += d.length;
    if (!d.valid) {
      if (!inInvalidRun) Append(out, kReplacement);
      inInvalidRun = true;
      continue;
    }
    inInvalidRun = false;
    if (d.codePoint < 0x80) {
      out.push_back(AsciiLower(static_cast<char>(d.codePoint)));
    } else {
      Append(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(d.codePoint))));
    }
  }
  return out;
}

}  // namespace quorvel::utf8
