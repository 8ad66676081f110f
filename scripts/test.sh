#!/usr/bin/env bash
# Sets up, builds and runs every test on both architectures: the i386 release
# build, then its AddressSanitizer + UndefinedBehaviorSanitizer build, then the
# same two for x86-64, whose tests compare their units and packages with the
# i386 release build's (so that one comes first).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
if [ "$jobs" -gt 8 ]; then jobs=8; fi  # shared machines
for preset in release asan release-x86_64 asan-x86_64; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
