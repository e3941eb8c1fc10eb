#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
#   ./test.sh              Release build in build/
#   ./test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
#   ./test.sh --tsan       ThreadSanitizer build in build-tsan/
set -euo pipefail
cd "$(dirname "$0")"

build_dir=build
options=(-DCMAKE_BUILD_TYPE=Release)
case "${1:-}" in
    --sanitize) build_dir=build-asan; options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEMBRIK_SANITIZE=ON -DZEMBRIK_BENCHMARKS=OFF) ;;
    --tsan) build_dir=build-tsan; options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEMBRIK_TSAN=ON -DZEMBRIK_BENCHMARKS=OFF) ;;
    "") ;;
    *) echo "usage: ./test.sh [--sanitize|--tsan]" >&2; exit 2 ;;
esac

scripts/install-deps.sh

if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
    cmake -S . -B "$build_dir" -G Ninja "${options[@]}"
fi
cmake --build "$build_dir"

cd "$build_dir"
ctest --output-on-failure -j "$(nproc)"
