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
	ninja -C build/bench -j$(JOBS) benchmarks
	build/bench/benchmarks $(BENCH_ARGS)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build
