#include "adapters/mime/prescan.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <bit>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace quorvel::mime {
namespace {

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The value after "boundary" at `at`, if the text there is `boundary = value`.
std::string_view BoundaryAt(std::string_view raw, std::size_t at) {
  std::size_t i = at + 8;  // past "boundary"
  while (i < raw.size() && IsSpace(raw[i])) ++i;
  if (i >= raw.size() || raw[i] != '=') return {};
  ++i;
  while (i < raw.size() && IsSpace(raw[i])) ++i;
  if (i >= raw.size()) return {};
  if (raw[i] == '"') {
    std::size_t close = raw.find('"', i + 1);
    if (close == std::string_view::npos) return {};
    return raw.substr(i + 1, close - i - 1);
  }
  std::size_t start = i;
  while (i < raw.size() && !IsSpace(raw[i]) && raw[i] != ';' && raw[i] != '"') ++i;
  return raw.substr(start, i - start);
}

// Delimiter-line starts kept from the scan for counting once every boundary
// is known; past this many the lines are searched for again afterwards, so
// that a message made of dash lines costs no memory of its size.
constexpr std::size_t kMaxLineStarts = 1 << 16;

// Where the scan stands: the boundary parameters are visited at once (the
// visit may stop the scan), the starts of "\n--" kept in order.
template <class Visit>
struct Matches {
  Visit& visit;
  std::vector<std::size_t>& lines;
  bool overflow = false;

  bool Word(std::size_t at) { return visit(at); }
  void Line(std::size_t at) {
    if (lines.size() == kMaxLineStarts) {
      overflow = true;
      return;
    }
    lines.push_back(at);
  }
  // Visits the hits of one block, each mask bit an offset from `base`.
  bool Block(std::size_t base, std::uint32_t words, std::uint32_t starts) {
    for (; words != 0; words &= words - 1) {
      if (!Word(base + static_cast<std::size_t>(std::countr_zero(words)))) return false;
    }
    for (; starts != 0 && !overflow; starts &= starts - 1) {
      Line(base + static_cast<std::size_t>(std::countr_zero(starts)));
    }
    return true;
  }
};

bool IsWordAt(std::string_view raw, std::size_t i) {
  return i + 2 <= raw.size() && (static_cast<unsigned char>(raw[i]) | 0x20) == 'b' &&
         (static_cast<unsigned char>(raw[i + 1]) | 0x20) == 'o';
}
bool IsLineAt(std::string_view raw, std::size_t i) {
  return i + 3 <= raw.size() && raw[i] == '\n' && raw[i + 1] == '-' && raw[i + 2] == '-';
}

#if defined(__x86_64__)
// The offsets [0, returned) of Scan below, 32 at a time, on a processor with
// AVX2; false in `go` when a visit stopped the scan.
template <class M>
__attribute__((target("avx2"))) std::size_t ScanAVX2(std::string_view raw, M& matches, bool& go) {
  constexpr std::size_t kStep = 32;
  const __m256i fold = _mm256_set1_epi8(0x20);
  std::size_t i = 0;
  for (; i + 2 + kStep <= raw.size(); i += kStep) {
    const char* at = raw.data() + i;
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
    __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 2));
    __m256i word =
        _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(a, fold), _mm256_set1_epi8('b')),
                         _mm256_cmpeq_epi8(_mm256_or_si256(b, fold), _mm256_set1_epi8('o')));
    __m256i dashes = _mm256_and_si256(_mm256_cmpeq_epi8(b, _mm256_set1_epi8('-')),
                                      _mm256_cmpeq_epi8(c, _mm256_set1_epi8('-')));
    __m256i line = _mm256_and_si256(_mm256_cmpeq_epi8(a, _mm256_set1_epi8('\n')), dashes);
    auto words = static_cast<std::uint32_t>(_mm256_movemask_epi8(word));
    auto starts = static_cast<std::uint32_t>(_mm256_movemask_epi8(line));
    if ((words | starts) != 0 && !matches.Block(i, words, starts)) {
      go = false;
      return i;
    }
  }
  return i;
}
#endif

// One pass over the input for both patterns: "bo" with each byte OR-ed with
// 0x20 (ASCII letters lower case) and "\n--" as it stands. A message is mostly
// base64 and text, where a search for a single byte would stop on nearly every
// line: every byte of both patterns is compared at 32 or 16 offsets per step,
// from the same loads. False when a visit stopped the scan.
template <class M>
bool Scan(std::string_view raw, M& matches) {
  std::size_t i = 0;
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) {
    bool go = true;
    i = ScanAVX2(raw, matches, go);
    if (!go) return false;
  }
  constexpr std::size_t kStep = 16;
  const __m128i fold = _mm_set1_epi8(0x20);
  for (; i + 2 + kStep <= raw.size(); i += kStep) {
    const char* at = raw.data() + i;
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 2));
    __m128i word = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, fold), _mm_set1_epi8('b')),
                                 _mm_cmpeq_epi8(_mm_or_si128(b, fold), _mm_set1_epi8('o')));
    __m128i line = _mm_and_si128(_mm_cmpeq_epi8(a, _mm_set1_epi8('\n')),
                                 _mm_and_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8('-')),
                                               _mm_cmpeq_epi8(c, _mm_set1_epi8('-'))));
    auto words = static_cast<std::uint32_t>(_mm_movemask_epi8(word));
    auto starts = static_cast<std::uint32_t>(_mm_movemask_epi8(line));
    if ((words | starts) != 0 && !matches.Block(i, words, starts)) return false;
  }
#endif
  for (; i < raw.size(); ++i) {
    if (IsWordAt(raw, i) && !matches.Word(i)) return false;
    if (IsLineAt(raw, i) && !matches.overflow) matches.Line(i);
  }
  return true;
}

}  // namespace

bool WithinEntityBound(std::string_view raw) {
  static constexpr std::string_view kWord = "boundary";
  std::unordered_set<std::string_view> boundaries;
  bool anyDelimiter = false;
  auto visit = [&](std::size_t at) {
    if (at + kWord.size() > raw.size()) return true;
    for (std::size_t k = 2; k < kWord.size(); ++k) {
      if (Lower(raw[at + k]) != kWord[k]) return true;
    }
    std::size_t after = at + kWord.size();
    while (after < raw.size() && IsSpace(raw[after])) ++after;
    if (after < raw.size() && raw[after] == '*') {
      // An RFC 2231 boundary (encoded or continued) is not worth decoding
      // here: count every line that could delimit a part instead.
      anyDelimiter = true;
      return true;
    }
    std::string_view b = BoundaryAt(raw, at);
    // Trailing white space is not part of a boundary (RFC 2046 §5.1.1).
    while (!b.empty() && IsSpace(b.back())) b.remove_suffix(1);
    if (b.empty()) return true;
    boundaries.insert(b);
    return boundaries.size() <= kMaxEntities;
  };
  std::vector<std::size_t> lines;
  Matches<decltype(visit)> matches{visit, lines};
  if (!Scan(raw, matches)) return false;
  if (boundaries.empty() && !anyDelimiter) return true;
  std::size_t delimiters = 0;
  // A delimiter line starts with "--" at the start of the input or after LF.
  auto countLine = [&](std::size_t at) {
    std::size_t nl = raw.find('\n', at);
    std::size_t end = nl == std::string_view::npos ? raw.size() : nl;
    if (end - at <= 2) return true;
    std::string_view line = raw.substr(at + 2, end - at - 2);
    while (!line.empty() && IsSpace(line.back())) line.remove_suffix(1);
    bool known = anyDelimiter || boundaries.count(line) > 0;
    if (!known && line.size() > 2 && line.substr(line.size() - 2) == "--") {
      known = boundaries.count(line.substr(0, line.size() - 2)) > 0;
    }
    return !known || ++delimiters <= kMaxEntities;
  };
  if (raw.substr(0, 2) == "--" && !countLine(0)) return false;
  if (matches.overflow) {
    for (std::size_t at = raw.find("\n--"); at != std::string_view::npos;
         at = raw.find("\n--", at + 1)) {
      if (!countLine(at + 1)) return false;
    }
    return true;
  }
  for (std::size_t at : lines) {
    if (!countLine(at + 1)) return false;
  }
  return true;
}

}  // namespace quorvel::mime
