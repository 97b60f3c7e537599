// The one entry point of the `benchmarks` executable; every bench/**/*.cpp only
// registers its benchmarks.
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
