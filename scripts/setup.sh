#!/usr/bin/env bash
# Installs everything the build, the tests and the tools need on Debian 12.
# Idempotent: when every package is present it only checks and returns.
set -euo pipefail

I386_PKGS=(
  libgtest-dev:i386 libgmock-dev:i386 libbenchmark-dev:i386
  libsndfile1-dev:i386 libc6-dbg:i386 lv2-dev:i386 lilv-utils:i386
  libjack-jackd2-dev:i386 libsamplerate0-dev:i386 libfftw3-dev:i386
  liblilv-dev:i386
)
# The 64-bit build's libraries (the x86-64 presets). liblilv-dev, in both:
# the tests load the bundle's presets through lilv, as LV2 hosts do.
AMD64_PKGS=(
  libgtest-dev:amd64 libgmock-dev:amd64 libbenchmark-dev:amd64
  libsndfile1-dev:amd64 lv2-dev:amd64 libjack-jackd2-dev:amd64
  libsamplerate0-dev:amd64 libfftw3-dev:amd64 liblilv-dev:amd64
  # The hosts that the x86-64 tests run the plug-ins in (GStreamer with its
  # LV2 and LADSPA elements, ladspa-sdk's applyplugin and analyseplugin, with
  # ladspa.h, which the i386 build takes too: it is the same for every
  # architecture), and the Python module's build and tests.
  gstreamer1.0-plugins-bad:amd64 gstreamer1.0-tools:amd64 ladspa-sdk:amd64
  lv2file:amd64 ecasound:amd64 python3-dev:amd64 python3-numpy:amd64
)
# Packages of every architecture ("all"), named without one.
ALL_PKGS=(pybind11-dev python3-pybind11 python3-pytest)
# Programs for the native architecture. jackd2 stays 64-bit: the 64-bit
# server serves 32-bit clients, and jackd2:i386 would replace python3.
# ardour: the 64-bit Ardour 7 whose ardour7-lua and ardour7-export run the
# x86-64 bundle in the tests (never ardour:i386, which would remove it).
# man-db: the tests render the manual page with man. nlohmann-json3-dev:
# the host's --json reports (headers only, one package for both builds).
# alsa-utils and sound-theme-freedesktop: real recordings (speech, noise,
# bells) that the make-up tests run through the chain, and that the tests of
# analyze --input measure against numpy's figures.
NATIVE_PKGS=(
  cmake g++ g++-multilib clang libclang-rt-14-dev clang-format gnuplot-nox jackd2 sox
  valgrind file binutils hyperfine python3 dpkg-dev ardour man-db nlohmann-json3-dev
  alsa-utils sound-theme-freedesktop
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  missing+=("(i386 architecture)")
fi
for p in "${I386_PKGS[@]}" "${AMD64_PKGS[@]}" "${ALL_PKGS[@]}" "${NATIVE_PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -qq
# Refuse any plan that would remove a package (some :i386 programs replace
# 64-bit ones); install nothing in that case.
plan=$($SUDO apt-get install -s -y --no-install-recommends "${I386_PKGS[@]}" "${AMD64_PKGS[@]}" "${ALL_PKGS[@]}" "${NATIVE_PKGS[@]}")
if printf '%s\n' "$plan" | grep -q '^Remv '; then
  printf '%s\n' "$plan" | grep '^Remv ' >&2
  echo "setup: the install plan would remove packages; refusing" >&2
  exit 1
fi
$SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${I386_PKGS[@]}" "${AMD64_PKGS[@]}" "${ALL_PKGS[@]}" "${NATIVE_PKGS[@]}" >/dev/null
