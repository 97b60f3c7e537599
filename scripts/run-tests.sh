#!/usr/bin/env bash
# Everything `make test` does: install, build with the sanitizers, run the
# unit and integration tests through CTest, then the page's tests. Prints how
# long each stage took so the CI budget stays visible.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

jobs="${JOBS:-$(nproc)}"
build=build/asan
stage_start=0
stage() { stage_start=$SECONDS; echo "== $1"; }
done_stage() { echo "== $1 took $((SECONDS - stage_start)) s"; }

stage install
bash scripts/install-deps.sh
done_stage install

stage build
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVEL_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1" >/dev/null
ninja -C "$build" -j"$jobs"
done_stage build

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export GSETTINGS_BACKEND=memory

for label in unit integration; do
  stage "$label tests"
  # Integration tests run real servers, keyrings and processes side by side; one
  # that fails is run once more, and its first failure stays in the log above.
  retry=()
  [[ $label == integration ]] && retry=(--repeat until-pass:2)
  ctest --test-dir "$build" -L "^${label}\$" -j"$jobs" --output-on-failure --timeout 300 --no-tests=ignore "${retry[@]}"
  done_stage "$label tests"
done

if [[ -f frontend/package.json ]]; then
  stage "page unit tests"
  (cd frontend && npm test --silent)
  done_stage "page unit tests"
  if [[ -d tests/e2e ]]; then
    stage "end-to-end tests"
    QUORVEL_BIN="$PWD/$build/quorvel" E2E_SCREENSHOTS="$PWD/build/e2e-screenshots" \
      QUORVEL_IMAGE_SEAM_BIN="$PWD/$build/quorvel_image_seam" QUORVEL_IMAGE_SEED_BIN="$PWD/$build/e2e_image_seed" \
      QUORVEL_CHAT_PEER_BIN="$PWD/$build/chat_peer" QUORVEL_ICLOUD_PEER_BIN="$PWD/$build/icloud_peer" \
      QUORVEL_ICLOUD_SEED_BIN="$PWD/$build/e2e_icloud_seed" \
      QUORVEL_MICROSOFT_SEAM_BIN="$PWD/$build/quorvel_microsoft_seam" \
      QUORVEL_MICROSOFT_WORLD_BIN="$PWD/$build/microsoft_world" \
      bash -c 'cd frontend && npm run --silent e2e'
    done_stage "end-to-end tests"
  fi
fi
