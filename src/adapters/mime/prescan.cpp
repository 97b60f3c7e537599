#include "adapters/mime/prescan.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <bit>
#include <cstdint>
#include <string>
#include <unordered_set>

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

#if defined(__x86_64__)
// The offsets [0, returned) of ForEachMatch below, 32 at a time, on a
// processor with AVX2; `stopped` tells that visit returned false.
template <std::size_t M, class Visit>
__attribute__((target("avx2"))) std::size_t MatchBlocksAVX2(std::string_view raw,
                                                            const char (&pattern)[M + 1],
                                                            unsigned char fold, Visit& visit,
                                                            bool& stopped) {
  constexpr std::size_t kStep = 32;
  const __m256i foldBytes = _mm256_set1_epi8(static_cast<char>(fold));
  std::size_t i = 0;
  for (; i + M - 1 + kStep <= raw.size(); i += kStep) {
    __m256i all = _mm256_set1_epi8(-1);
    for (std::size_t k = 0; k < M; ++k) {
      __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(raw.data() + i + k));
      __m256i same =
          _mm256_cmpeq_epi8(_mm256_or_si256(bytes, foldBytes), _mm256_set1_epi8(pattern[k]));
      all = _mm256_and_si256(all, same);
    }
    for (auto hits = static_cast<std::uint32_t>(_mm256_movemask_epi8(all)); hits != 0;
         hits &= hits - 1) {
      if (!visit(i + static_cast<std::size_t>(std::countr_zero(hits)))) {
        stopped = true;
        return i;
      }
    }
  }
  return i;
}
#endif

// Calls visit(offset) in order for every offset where `pattern` occurs, each
// input byte OR-ed with `fold` before the comparison (0x20 makes ASCII
// letters lower case), until visit returns false. A message is mostly base64
// and text, where a search for a single byte would stop on nearly every
// line: all bytes of the pattern are compared at 32 or 16 offsets per step.
template <std::size_t M, class Visit>
bool ForEachMatch(std::string_view raw, const char (&pattern)[M + 1], unsigned char fold,
                  Visit&& visit) {
  std::size_t i = 0;
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) {
    bool stopped = false;
    i = MatchBlocksAVX2<M>(raw, pattern, fold, visit, stopped);
    if (stopped) return false;
  }
  constexpr std::size_t kStep = 16;
  const __m128i foldBytes = _mm_set1_epi8(static_cast<char>(fold));
  for (; i + M - 1 + kStep <= raw.size(); i += kStep) {
    __m128i all = _mm_set1_epi8(-1);
    for (std::size_t k = 0; k < M; ++k) {
      __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw.data() + i + k));
      all = _mm_and_si128(
          all, _mm_cmpeq_epi8(_mm_or_si128(bytes, foldBytes), _mm_set1_epi8(pattern[k])));
    }
    for (auto hits = static_cast<std::uint32_t>(_mm_movemask_epi8(all)); hits != 0;
         hits &= hits - 1) {
      if (!visit(i + static_cast<std::size_t>(std::countr_zero(hits)))) return false;
    }
  }
#endif
  for (; i + M <= raw.size(); ++i) {
    bool match = true;
    for (std::size_t k = 0; k < M && match; ++k) {
      match =
          (static_cast<unsigned char>(raw[i + k]) | fold) == static_cast<unsigned char>(pattern[k]);
    }
    if (match && !visit(i)) return false;
  }
  return true;
}

}  // namespace

bool WithinEntityBound(std::string_view raw) {
  static constexpr std::string_view kWord = "boundary";
  std::unordered_set<std::string_view> boundaries;
  bool anyDelimiter = false;
  bool within = ForEachMatch<2>(raw, "bo", 0x20, [&](std::size_t at) {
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
  });
  if (!within) return false;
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
  return ForEachMatch<3>(raw, "\n--", 0, [&](std::size_t at) { return countLine(at + 1); });
}

}  // namespace quorvel::mime
