/*
 * Names a media type from leading bytes by testing signatures in a fixed order, where the first
 * match decides. SniffContentType cuts the input to the resource header, tries HTML tags, markup
 * and document prefixes and byte-order marks, then the image table through SniffImageType, the
 * audio and video table, IsMP4 and the last table, and falls back to a scan for binary bytes.
 * SniffImageType called alone sees its input uncut. The tables are constant, so calls share no
 * mutable state.
 */
#include "adapters/mime/sniff.h"

#include <cstdint>

namespace quorvel::mime {
namespace {

// WHATWG MIME Sniffing §5.1: the resource header is at most 1,445 bytes.
constexpr std::size_t kResourceHeader = 1445;

// PatternMatches masks the input but not the pattern, so a position with mask 0x00 must hold 0x00
// in bytes. A non-empty mask must be as long as bytes.
struct Pattern {
  std::string_view bytes;
  std::string_view mask;  // empty: every byte must match exactly
  bool skipWhitespace;
  const char* type;
};

using namespace std::literals;

bool IsWhitespace(unsigned char c) {
  return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

bool PatternMatches(std::string_view input, const Pattern& p) {
  std::size_t i = 0;
  if (p.skipWhitespace) {
    while (i < input.size() && IsWhitespace(static_cast<unsigned char>(input[i]))) ++i;
  }
  // i stops at input.size() at the latest, so the subtraction cannot wrap.
  if (input.size() - i < p.bytes.size()) return false;
  for (std::size_t k = 0; k < p.bytes.size(); ++k) {
    unsigned char mask = p.mask.empty() ? 0xFF : static_cast<unsigned char>(p.mask[k]);
    if ((static_cast<unsigned char>(input[i + k]) & mask) !=
        static_cast<unsigned char>(p.bytes[k])) {
      return false;
    }
  }
  return true;
}

// §7.1 step: an HTML tag name followed by a tag-terminating byte (space or ">").
bool HTMLTagMatches(std::string_view input, std::string_view tag) {
  std::size_t i = 0;
  while (i < input.size() && IsWhitespace(static_cast<unsigned char>(input[i]))) ++i;
  // The extra byte is the terminator: "<B" alone fails, "<B>" matches.
  if (input.size() - i < tag.size() + 1) return false;
  for (std::size_t k = 0; k < tag.size(); ++k) {
    char c = input[i + k];
    char t = tag[k];
    // Case is folded only where the tag has a letter ('b' 0x62 becomes 0x42). Folding elsewhere
    // would break exact bytes: the '1' of "<H1", 0x31, would become 0x11.
    if (t >= 'A' && t <= 'Z') c = static_cast<char>(c & 0xDF);
    if (c != t) return false;
  }
  // Without this test "<B" would also accept "<BLOCKQUOTE>". A line break after the tag name is
  // not accepted as a terminator.
  char term = input[i + tag.size()];
  return term == ' ' || term == '>';
}

// The sv suffix keeps the full length of a literal. Built from a plain const char*, the icon
// signatures would stop at their leading zero byte and become empty patterns, which match every
// input.
const Pattern kImagePatterns[] = {
    {"\x00\x00\x01\x00"sv, ""sv, false, "image/x-icon"},
    {"\x00\x00\x02\x00"sv, ""sv, false, "image/x-icon"},
    {"BM"sv, ""sv, false, "image/bmp"},
    {"GIF87a"sv, ""sv, false, "image/gif"},
    {"GIF89a"sv, ""sv, false, "image/gif"},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
     false, "image/webp"},
    {"\x89PNG\r\n\x1A\n"sv, ""sv, false, "image/png"},
    {"\xFF\xD8\xFF"sv, ""sv, false, "image/jpeg"},
};

// The literals are split before "AIFF" and "AVI " because a hex escape swallows every hex digit
// after it: \x00A would become the single byte 0x0A. "WAVE" starts with no hex digit and needs no
// split.
const Pattern kAudioVideoPatterns[] = {
    {"FORM\x00\x00\x00\x00"
     "AIFF"sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false, "audio/aiff"},
    {"ID3"sv, ""sv, false, "audio/mpeg"},
    {"OggS\x00"sv, ""sv, false, "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, ""sv, false, "audio/midi"},
    {"RIFF\x00\x00\x00\x00"
     "AVI "sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false, "video/avi"},
    {"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false,
     "audio/wave"},
};

// The first entry ignores 34 bytes and tests only "LP" at offsets 34 and 35, so it needs at least
// 36 bytes of input.
const Pattern kOtherPatterns[] = {
    {"\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP"sv,
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
     false, "application/vnd.ms-fontobject"},
    {"\x00\x01\x00\x00"sv, ""sv, false, "font/ttf"},
    {"OTTO"sv, ""sv, false, "font/otf"},
    {"ttcf"sv, ""sv, false, "font/collection"},
    {"wOFF"sv, ""sv, false, "font/woff"},
    {"wOF2"sv, ""sv, false, "font/woff2"},
    {"\x1F\x8B\x08"sv, ""sv, false, "application/x-gzip"},
    {"PK\x03\x04"sv, ""sv, false, "application/zip"},
    {"Rar!\x1A\x07\x00"sv, ""sv, false, "application/x-rar-compressed"},
};

// §6.2.1: an MP4 "ftyp" box naming an "mp4" brand.
bool IsMP4(std::string_view s) {
  if (s.size() < 12) return false;
  // Big-endian box length: 00 00 00 18 gives 24. The casts to unsigned char stop bytes from 0x80
  // up being sign-extended into the other bits.
  std::uint32_t boxSize = (static_cast<std::uint32_t>(static_cast<unsigned char>(s[0])) << 24) |
                          (static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 16) |
                          (static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 8) |
                          static_cast<unsigned char>(s[3]);
  // The whole box must lie within the input, which keeps the brand loop in range.
  if (s.size() < boxSize || boxSize % 4 != 0 || boxSize < 12) return false;
  if (s.substr(4, 4) != "ftyp") return false;
  if (s.substr(8, 3) == "mp4") return true;
  // Offset 12 holds the minor version, not a brand, so the list starts at 16. A 24-byte box is
  // tested at 16 and 20.
  for (std::size_t at = 16; at + 3 <= boxSize; at += 4) {
    if (s.substr(at, 3) == "mp4") return true;
  }
  return false;
}

// Tab, LF, FF, CR and ESC (0x1B) do not count as binary, nor does any byte from 0x20 up, so UTF-8
// text passes.
bool IsBinaryByte(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

}  // namespace

std::string SniffImageType(std::string_view bytes) {
  for (const Pattern& p : kImagePatterns) {
    if (PatternMatches(bytes, p)) return p.type;
  }
  return {};
}

std::string SniffContentType(std::string_view bytes) {
  std::string_view header = bytes.substr(0, kResourceHeader);
  static constexpr std::string_view kHTMLTags[] = {"<!DOCTYPE HTML",
                                                   "<HTML",
                                                   "<HEAD",
                                                   "<SCRIPT",
                                                   "<IFRAME",
                                                   "<H1",
                                                   "<DIV",
                                                   "<FONT",
                                                   "<TABLE",
                                                   "<A",
                                                   "<STYLE",
                                                   "<TITLE",
                                                   "<B",
                                                   "<BODY",
                                                   "<BR",
                                                   "<P",
                                                   "<!--"};
  for (std::string_view tag : kHTMLTags) {
    if (HTMLTagMatches(header, tag)) return "text/html";
  }
  if (PatternMatches(header, {"<?xml"sv, ""sv, true, ""})) return "text/xml";
  if (PatternMatches(header, {"%PDF-"sv, ""sv, false, ""})) return "application/pdf";
  if (PatternMatches(header, {"%!PS-Adobe-"sv, ""sv, false, ""})) return "application/postscript";
  // Must come before the binary scan: UTF-16 text such as FE FF 00 41 contains zero bytes and
  // would otherwise end as application/octet-stream.
  if (PatternMatches(header, {"\xFE\xFF"sv, ""sv, false, ""}) ||
      PatternMatches(header, {"\xFF\xFE"sv, ""sv, false, ""}) ||
      PatternMatches(header, {"\xEF\xBB\xBF"sv, ""sv, false, ""})) {
    return "text/plain";
  }
  if (std::string image = SniffImageType(header); !image.empty()) return image;
  for (const Pattern& p : kAudioVideoPatterns) {
    if (PatternMatches(header, p)) return p.type;
  }
  if (IsMP4(header)) return "video/mp4";
  for (const Pattern& p : kOtherPatterns) {
    if (PatternMatches(header, p)) return p.type;
  }
  // Empty input matches no signature and skips this loop, so it yields text/plain.
  for (char c : header) {
    if (IsBinaryByte(static_cast<unsigned char>(c))) return "application/octet-stream";
  }
  return "text/plain";
}

}  // namespace quorvel::mime
