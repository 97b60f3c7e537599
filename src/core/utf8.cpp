#include "core/utf8.h"

#include <unicode/uchar.h>

namespace quorvel::utf8 {
namespace {

bool IsContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

}  // namespace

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
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    Decoded d = DecodeAt(text, i);
    if (!d.valid) return false;
    i += d.length;
  }
  return true;
}

std::size_t CountCodePoints(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) i += DecodeAt(text, i).length;
  return count;
}

std::string ReplaceInvalid(std::string_view text) {
  return Clip(text, std::string_view::npos);
}

std::string Clip(std::string_view text, std::size_t maxCodePoints) {
  std::string out;
  out.reserve(text.size() < 4096 ? text.size() : 4096);
  std::size_t count = 0;
  bool inInvalidRun = false;
  for (std::size_t i = 0; i < text.size() && count < maxCodePoints;) {
    Decoded d = DecodeAt(text, i);
    if (d.valid) {
      out.append(text.substr(i, d.length));
      ++count;
      inInvalidRun = false;
    } else if (!inInvalidRun) {
      Append(out, kReplacement);
      ++count;
      inInvalidRun = true;
    }
    i += d.length;
  }
  return out;
}

bool IsAsciiOnly(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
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
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    Decoded d = DecodeAt(text, i);
    i += d.length;
    if (!d.valid || !IsSpace(d.codePoint)) end = i;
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
