// Time of the header decoders on hostile headers as they grow: a header of
// many unclosed RFC 2047 words, alone and as the file name of a Content-Type.
// Both must stay linear in the header's length.
#include <benchmark/benchmark.h>

#include <string>

#include "adapters/mime/encoded_words.h"
#include "adapters/mime/params.h"

namespace {

std::string Repeat(const std::string& unit, std::size_t bytes) {
  std::string s;
  while (s.size() < bytes) s += unit;
  return s;
}

void BM_DecodeHeader_UnclosedWords(benchmark::State& state) {
  std::string raw = Repeat("=?utf-8?q?x ", static_cast<std::size_t>(state.range(0))) + "?=";
  for (auto _ : state) benchmark::DoNotOptimize(quorvel::mime::DecodeHeader(raw));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * raw.size()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DecodeHeader_UnclosedWords)
    ->RangeMultiplier(4)
    ->Range(16 << 10, 1 << 20)
    ->Complexity();

void BM_ParseParams_UnclosedWordsInAName(benchmark::State& state) {
  std::string raw = "text/plain; name=\"" +
                    Repeat("=?utf-8?q?x ", static_cast<std::size_t>(state.range(0))) + "?=\"";
  for (auto _ : state) benchmark::DoNotOptimize(quorvel::mime::ParseParams(raw));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * raw.size()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseParams_UnclosedWordsInAName)
    ->RangeMultiplier(4)
    ->Range(16 << 10, 1 << 20)
    ->Complexity();

}  // namespace
