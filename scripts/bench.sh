#!/usr/bin/env bash
# Runs every benchmark and writes the table of ratios to docs/benchmarks.md
# (whose figures bench/quote.py then quotes in the README):
# the unit's two paths against memcpy and the plain curve loop, the pool
# against glibc malloc, the free-run search, zekt-host process against sox and
# cp on a generated 10-minute WAV, the scaling over processors, and the host's
# chain at each oversampling factor.
#
#   scripts/bench.sh [--tiny] [--no-build] [--build-dir DIR] [--output FILE]
#
# --tiny runs everything at a small size (a few seconds) to prove it works; the
# figures it writes mean nothing. --no-build uses the binaries already in
# DIR (default build/release) without setting up or building.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
tiny=0
build=1
builddir="$root/build/release"
output="$root/docs/benchmarks.md"
while [ $# -gt 0 ]; do
  case "$1" in
    --tiny) tiny=1 ;;
    --no-build) build=0 ;;
    --build-dir) builddir="$2"; shift ;;
    --output) output="$2"; shift ;;
    -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench.sh: unknown option '$1' (try --help)" >&2; exit 2 ;;
  esac
  shift
done

if [ "$build" = 1 ]; then
  cd "$root"
  bash scripts/setup.sh
  cmake --preset release -DZEKT_BUILD_BENCH=ON >/dev/null
  cmake --build --preset release -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))" \
    --target zekt_bench zekt-host zekt_distortion >/dev/null
fi
for tool in hyperfine sox python3; do
  command -v "$tool" >/dev/null || { echo "bench.sh: $tool is missing (run scripts/setup.sh)" >&2; exit 1; }
done

bench="$builddir/bench/zekt_bench"
host="$builddir/host/zekt-host"
plugin="$builddir/dsp/zekt_distortion.so"
for f in "$bench" "$host" "$plugin"; do
  [ -e "$f" ] || { echo "bench.sh: $f is missing (build the release preset first)" >&2; exit 1; }
done

if [ "$tiny" = 1 ]; then
  work="$builddir/bench-work-tiny"; seconds=2; job_seconds=0.5; runs=2; warmup=0
  bench_args=(--tiny)
else
  work="$builddir/bench-work"; seconds=600; job_seconds=60; runs=15; warmup=1
  # Many short repetitions: on a shared machine their median shrugs off the
  # moments when other work takes the processor.
  bench_args=(--benchmark_repetitions=15 --benchmark_min_time=0.2 --benchmark_report_aggregates_only=true
              --benchmark_enable_random_interleaving=true)
fi
rm -rf "$work"
mkdir -p "$work"
# The audio files are large; the JSON results stay in $work.
trap 'rm -rf "$work"/*.wav "$work/jobs-in" "$work/jobs-out"' EXIT
log() { echo "bench: $*" >&2; }

log "benchmarks of the unit, the baselines, the pool and the scaling"
"$bench" --plugin "$plugin" "${bench_args[@]}" \
  --benchmark_out="$work/bench.json" --benchmark_out_format=json >&2

# A stereo float WAV at 48 kHz: two tones with some noise, peaks around 0.7.
make_wav() {  # seconds file
  sox -n -r 48000 -c 2 -b 32 -e floating-point "$2" \
    synth "$1" sine 110 sine 165 synth "$1" pinknoise mix vol 0.7
}
log "generating a ${seconds} s 48 kHz stereo float WAV"
make_wav "$seconds" "$work/in.wav"

log "zekt-host process against sox overdrive and cp (hyperfine, $runs runs)"
hyperfine -N --style basic --warmup "$warmup" --runs "$runs" \
  --prepare "rm -f $work/out-zekt.wav $work/out-sox.wav $work/out-cp.wav $work/out-dd.wav" \
  --export-json "$work/process.json" \
  -n zekt-host "$host process $plugin $work/in.wav $work/out-zekt.wav" \
  -n sox "sox $work/in.wav $work/out-sox.wav overdrive" \
  -n cp "cp $work/in.wav $work/out-cp.wav" \
  -n dd "dd if=$work/in.wav of=$work/out-dd.wav bs=1M status=none" >&2

jobs_args=()
if "$host" process --help 2>/dev/null | grep -q -- '--jobs'; then
  log "zekt-host process --jobs N over 16 files"
  mkdir -p "$work/jobs-in"
  for i in $(seq -w 1 16); do make_wav "$job_seconds" "$work/jobs-in/take$i.wav"; done
  counts="$(printf '%s\n' 1 2 4 "$(nproc)" | sort -nu | paste -sd, -)"
  files="$(printf '%s ' "$work"/jobs-in/*.wav)"
  mkdir -p "$work/jobs-out"
  if "$host" process "$plugin" --jobs 1 --outdir "$work/jobs-out" $files >/dev/null 2>"$work/jobs.err"; then
    hyperfine -N --style basic --warmup "$warmup" --runs "$runs" \
      --prepare "sh -c 'rm -rf $work/jobs-out && mkdir $work/jobs-out'" -L jobs "$counts" \
      --export-json "$work/jobs.json" \
      -n 'jobs {jobs}' "$host process $plugin --jobs {jobs} --outdir $work/jobs-out $files" >&2
    jobs_args=(--jobs "$work/jobs.json")
  else
    jobs_args=(--jobs-error "$(head -n 1 "$work/jobs.err")")
  fi
fi

# The processor as it names itself (model name, family and model) and its widest
# vector unit from its flags; the compiler's guess at -march=native can be an
# older model than the processor.
cpu_field() { grep -m 1 "^$1[[:space:]]*:" /proc/cpuinfo | sed 's/^[^:]*: \{0,1\}//' || true; }
cpu="$(cpu_field 'model name')"
family="$(cpu_field 'cpu family')"
model="$(cpu_field 'model')"
[ -n "$family" ] && cpu="${cpu:-unknown}, family $family, model $model"
flags=" $(cpu_field 'flags') "
case "$flags" in
  *" avx512f "*) vector="AVX-512" ;;
  *" avx2 "*) vector="AVX2" ;;
  *" avx "*) vector="AVX" ;;
  *" sse "*) vector="SSE" ;;
  *) vector="none" ;;
esac
mkdir -p "$(dirname "$output")"
python3 "$root/bench/report.py" --bench "$work/bench.json" --process "$work/process.json" \
  "${jobs_args[@]}" --cpu "${cpu:-unknown}" --processors "$(nproc)" --vector "$vector" \
  --date "$(date +%Y-%m-%d)" --seconds "$seconds" --job-seconds "$job_seconds" \
  --notes "$root/bench/notes.md" $( [ "$tiny" = 1 ] && echo --tiny ) --output "$output"
log "wrote $output"
# The README quotes the committed run's figures from docs/benchmarks.md; a
# tiny run, or one written elsewhere, leaves it alone.
if [ "$tiny" = 0 ] && [ "$(realpath "$output")" = "$root/docs/benchmarks.md" ]; then
  python3 "$root/bench/quote.py" "$output" "$root/README.md"
  log "quoted its figures in README.md"
fi
