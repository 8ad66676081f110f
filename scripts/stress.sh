#!/usr/bin/env bash
# The long runs, each judged on its own, with a summary at the end:
#   1. zekt-host validate, full (every check at full size)
#   2. the pool's model walk, 2,000,000 seeded operations
#   3. the pool under 8 threads, 250,000 operations each, in both modes
#   4. the same thread stress (5,000 operations per thread) under valgrind
#   5. the pool's fuzz target (the fuzz preset: clang, libFuzzer + ASan + UBSan,
#      the library's own objects for the support code and platform layer), 600 s by default
#   6. the vector path's bodies (the 16-lane body where the processor has
#      AVX-512F, the AVX body where it has AVX) against the SSE routine on
#      every one of the 2^32 float bit patterns at seven levels, in blocks and
#      in the one-sample tail (about 45 s for both on 4 threads)
# usage: scripts/stress.sh [--seed N] [--fuzz-seconds N] [--fuzz-jobs N] [--only STEP,...]
#   steps: validate walk threads valgrind fuzz vector
# Exit status 0 when every step passed. Logs go to build/stress/.
set -uo pipefail
cd "$(dirname "$0")/.."

seed=$(( $(date +%s) % 1000000 ))
fuzz_seconds=600
fuzz_jobs=$(( $(nproc) > 4 ? 4 : $(nproc) ))
only=""
while [ $# -gt 0 ]; do
  case "$1" in
    --seed) seed="$2"; shift 2 ;;
    --fuzz-seconds) fuzz_seconds="$2"; shift 2 ;;
    --fuzz-jobs) fuzz_jobs="$2"; shift 2 ;;
    --only) only=",$2,"; shift 2 ;;
    -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "stress.sh: unknown argument '$1' (try --help)" >&2; exit 2 ;;
  esac
done
for n in "$seed" "$fuzz_seconds" "$fuzz_jobs"; do
  case "$n" in ''|*[!0-9]*) echo "stress.sh: '$n' is not a number" >&2; exit 2 ;; esac
done

bash scripts/setup.sh || exit 1
cmake --preset release >/dev/null && cmake --build --preset release -j 8 >/dev/null || {
  echo "stress.sh: the release build failed" >&2; exit 1; }

B=build/release
logs=build/stress
mkdir -p "$logs"
results=()
failed=0
wanted() { [ -z "$only" ] || [[ "$only" == *",$1,"* ]]; }
run() {  # name, command...: runs, keeps the log, prints its last lines
  local name="$1"; shift
  wanted "$name" || return 0
  echo "== $name: $*"
  local start=$SECONDS
  "$@" >"$logs/$name.log" 2>&1
  local rc=$?
  tail -n "${TAIL_LINES:-4}" "$logs/$name.log" | cut -c1-400
  local verdict="passed"
  [ $rc -eq 0 ] || { verdict="FAILED (exit $rc, see $logs/$name.log)"; failed=1; }
  results+=("$(printf '%-9s %-44s %4ds' "$name" "$verdict" $((SECONDS - start)))")
}

TAIL_LINES=30 run validate "$B/host/zekt-host" validate "$B/dsp/zekt_distortion.so" --seed "$seed"
run walk "$B/tests/pool_walk" --ops 2000000 --seed "$seed"
run threads "$B/tests/pool_threads" --threads 8 --ops 250000 --seed "$seed"
run valgrind valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite \
  "$B/tests/pool_threads" --threads 8 --ops 5000 --seed "$seed"

fuzz() {
  local out=build/fuzz
  mkdir -p "$out/corpus" "$out/findings"
  # The fuzz preset's build tree is build/fuzz too; the runs keep their files beside it.
  cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -j 4 >/dev/null || return 1
  local target=build/fuzz/tests/pool_fuzz
  cp -n tests/src/stress/corpus/* "$out/corpus/"
  local before
  before=$(ls "$out/findings" | wc -l)
  "$target" -fork="$fuzz_jobs" -max_len=4096 -timeout=20 -rss_limit_mb=2048 \
    -max_total_time="$fuzz_seconds" -print_final_stats=1 -seed="$seed" \
    -artifact_prefix="$out/findings/" "$out/corpus" >"$out/last-run.log" 2>&1
  local rc=$?
  local found=$(( $(ls "$out/findings" | wc -l) - before ))
  # The fuzzer's last status line: executions, coverage (edges, features), corpus size.
  grep -a '^#[0-9]*: cov:' "$out/last-run.log" | tail -1
  echo "fuzzed $fuzz_seconds s with $fuzz_jobs jobs: exit $rc, $found new findings in $out/findings;" \
       "corpus $(ls "$out/corpus" | wc -l) inputs in $out/corpus (log: $out/last-run.log)"
  [ "$rc" -eq 0 ] && [ "$found" -eq 0 ]
}
run fuzz fuzz
ZEKT_VECTOR_SWEEP=all run vector "$B/tests/test_vector_paths"

echo
echo "== summary (seed $seed)"
for r in "${results[@]}"; do echo "$r"; done
exit $failed
