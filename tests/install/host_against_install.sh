#!/usr/bin/env bash
# Installs the build into a prefix of its own, builds a separate host project against it with
# find_package(qmburn), records a Video-CD with that host and reads the disc back with
# vcd-info; then builds the C host with nothing but pkg-config's flags for qmburn.
#   host_against_install.sh BUILD_DIR SOURCE_DIR "COMPILER_FLAGS"
set -euo pipefail
build="$1" source="$2" flags="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
unset LD_LIBRARY_PATH

cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$source/tests/install/host" -B "$work/host" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$work/host" >/dev/null

ffmpeg -nostdin -v error -f lavfi -i testsrc=duration=2:size=352x288:rate=25 \
  -f lavfi -i sine=duration=2:sample_rate=44100 -target pal-vcd "$work/a.mpg"
"$work/host/record_vcd" "$work/disc.cue" "$work/a.mpg"
info="$(vcd-info -B -f --cue-file "$work/disc.cue")"
grep -q "VCD 2.0 detected" <<<"$info" || { echo "$info"; echo "vcd-info does not read a Video-CD"; exit 1; }

export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
# shellcheck disable=SC2046 # the flags are words
cc $flags $(pkg-config --cflags qmburn) "$source/tests/package/c_host.c" -o "$work/c_host" \
  $(pkg-config --libs qmburn) -Wl,-rpath,"$work/prefix/lib" -ldl
"$work/c_host" "$(pkg-config --variable=package qmburn)" >/dev/null
echo "a host built against the install recorded a Video-CD; pkg-config builds the C host"
