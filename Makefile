# Thin wrapper: `make run` starts the program, `make test` runs every test.
# Both install what is missing first (scripts/install-deps.sh).
SHELL := /bin/bash
JOBS ?= $(shell nproc)
RUN_DIR := build/release
TEST_DIR := build/asan

.PHONY: deps run build test bench fuzz format clean

deps:
	@bash scripts/install-deps.sh

$(RUN_DIR)/build.ninja:
	cmake -S . -B $(RUN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: deps $(RUN_DIR)/build.ninja
	ninja -C $(RUN_DIR) -j$(JOBS) quorvel

run: build
	$(RUN_DIR)/quorvel $(ARGS)

test:
	@bash scripts/run-tests.sh

bench: deps
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	ninja -C build/bench -j$(JOBS) benchmarks startup_benchmark
	build/bench/benchmarks $(BENCH_ARGS)
	build/bench/startup_bench --quorvel build/bench/quorvel --bare build/bench/bare_window $(STARTUP_ARGS)

FUZZ_DIR := build/fuzz
FUZZ_SECONDS ?= 30

fuzz: deps
	CC=clang-16 CXX=clang++-16 cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUORVEL_FUZZ=ON -DQUORVEL_PAGE=OFF -DQUORVEL_WINDOW=OFF >/dev/null
	ninja -C $(FUZZ_DIR) -j$(JOBS) fuzzers
	set -e; for f in $(FUZZ_DIR)/fuzz_*; do n=$${f##*/fuzz_}; mkdir -p $(FUZZ_DIR)/corpus/$$n; \
	  $$f -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=2048 -max_len=1048576 \
	    $(FUZZ_DIR)/corpus/$$n $$(test -d fuzz/corpus/$${n%_fuzz} && echo fuzz/corpus/$${n%_fuzz}); done

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build
