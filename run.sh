#!/usr/bin/env bash
# The main job on built-in defaults: set up, build, then let the reference host
# load the plug-in, print its descriptor and run the built-in test signal through it.
# The i386 build; ZEKT_PRESET=release-x86_64 ./run.sh does the same for x86-64.
set -euo pipefail
cd "$(dirname "$0")"
preset="${ZEKT_PRESET:-release}"
bash scripts/setup.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)" --target zekt-host zekt_distortion >/dev/null
host=build/$preset/host/zekt-host
plugin=build/$preset/dsp/zekt_distortion.so
"$host" info "$plugin"
echo
# build/demo.wav is this script's own: each run replaces it.
"$host" process "$plugin" build/demo.wav --force "$@"
