#!/usr/bin/env bash
# Sets up, builds and runs every test on both architectures: the i386 release
# build, then its AddressSanitizer + UndefinedBehaviorSanitizer build, then the
# same two for x86-64, whose tests compare their units and packages with the
# i386 release build's (so that one comes first).
#
# Every preset runs even when an earlier one fails; the end lists the presets
# that failed (at configure, build or test) and their failed tests, and the
# exit status is 1 if any did. ZEKT_TEST_JOBS sets the parallel jobs (default:
# the processors, at most 8).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=${ZEKT_TEST_JOBS:-$(nproc)}
if [ -z "${ZEKT_TEST_JOBS:-}" ] && [ "$jobs" -gt 8 ]; then jobs=8; fi  # shared machines
failed=()
for preset in release asan release-x86_64 asan-x86_64; do
  echo "== $preset"
  if ! cmake --preset "$preset" >/dev/null; then
    failed+=("$preset: configure failed")
    continue
  fi
  if ! cmake --build --preset "$preset" -j "$jobs"; then
    failed+=("$preset: build failed")
    continue
  fi
  if ! ctest --preset "$preset" -j "$jobs"; then
    failed+=("$preset: tests failed")
    # ctest lists the failed tests as NUMBER:NAME, one a line.
    log="build/$preset/Testing/Temporary/LastTestsFailed.log"
    if [ -f "$log" ]; then
      while IFS= read -r line; do failed+=("  ${line#*:}"); done <"$log"
    fi
  fi
done
echo "=="
if [ ${#failed[@]} -eq 0 ]; then
  echo "every preset passed"
  exit 0
fi
echo "failed:"
printf '  %s\n' "${failed[@]}"
exit 1
