#!/usr/bin/env bash
# Installs the build into a prefix of its own, builds a separate host project against it with
# find_package(qmburn), records a Video-CD with that host and reads the disc back with
# vcd-info; then builds the C host with nothing but pkg-config's flags for qmburn, and
# compiles every installed header on its own as C++17, and those a C host uses as C11.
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

# Each installed header alone, as a C++17 host includes it; the C host's headers as C.
include="$work/prefix/include/qmburn"
c_headers=(package/abi.h platform/control.h platform/device.h)
for header in "${c_headers[@]}"; do
  [ -f "$include/$header" ] || { echo "$header is not installed"; exit 1; }
done
while IFS= read -r header; do
  printf '#include "%s"\nint main() { return 0; }\n' "$header" >"$work/one.cpp"
  c++ -std=c++17 -pedantic -Wall -Wextra -Werror -fsyntax-only -I"$include" "$work/one.cpp" ||
    { echo "$header does not build as C++17"; exit 1; }
done < <(cd "$include" && find . -name '*.h' | sed 's|^\./||' | sort)
for header in "${c_headers[@]}"; do
  printf '#include "%s"\nint main(void) { return 0; }\n' "$header" >"$work/one.c"
  cc -std=c11 -pedantic -Wall -Wextra -Werror -fsyntax-only -I"$include" "$work/one.c" ||
    { echo "$header does not build as C"; exit 1; }
done
echo "a C++17 host built against the install recorded a Video-CD; pkg-config builds the C host;" \
  "every installed header builds as C++17, the C host's as C"
