#!/usr/bin/env bash
# The main job on built-in defaults: set up, build, then let the reference host
# load the plug-in, print its descriptor and run the built-in test signal through it.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target zekt-host zekt_distortion >/dev/null
host=build/release/host/zekt-host
plugin=build/release/dsp/zekt_distortion.so
"$host" info "$plugin"
echo
"$host" process "$plugin" build/demo.wav "$@"
