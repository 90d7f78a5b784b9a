#!/usr/bin/env bash
# Builds the Debian packages from a Release build, runs lintian on them (any error fails),
# installs them with apt-get into a clean Debian root made by debootstrap, and there runs
# the installed qmburn: --version, drives (also on a virtual drive through the installed
# qmvr), and a Video-CD and a DVD-Video recorded onto the virtual recorder; the discs are
# then read by vcd-info and lsdvd on this machine, and a host is built against the installed
# development package.
#   packaging/test-debs.sh [WORK-FOLDER]
# Runs as root on Debian 12 (debootstrap and chroot need it). The packages are left in
# WORK-FOLDER/debs (default: a temporary folder, removed at the end). The clean root is made
# from the mirror of this machine's apt sources (QM_DEB_MIRROR overrides it); when no mirror
# can be reached it says so and fails (QM_DEB_OFFLINE=1 checks with dpkg -x and
# apt-get --simulate instead).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
suite=bookworm

say() { echo "test-debs: $*" >&2; }
fail() { say "$*"; exit 1; }
[ "$(id -u)" = 0 ] || fail "run as root: debootstrap and chroot need it"

if [ $# -gt 0 ]; then
  work="$(realpath "$1")"
  mkdir -p "$work"
else
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
fi
build="$work/build"
debs="$work/debs"
root="$(mktemp -d "$work/root-XXXXXX")"

# The mirror this machine installs from: the first URI of its sources.
mirror() {
  [ -n "${QM_DEB_MIRROR:-}" ] && { echo "$QM_DEB_MIRROR"; return; }
  local uri
  uri="$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | sed -n 's/^URIs: *\([^ ]*\).*/\1/p' | grep -v security | head -n 1)"
  [ -n "$uri" ] || uri="$(sed -n 's/^deb \(\[[^]]*\] \)\?\([^ ]*\) .*/\2/p' /etc/apt/sources.list 2>/dev/null | head -n 1)"
  echo "${uri:-http://deb.debian.org/debian}"
}

build_packages() {
  say "building the packages (Release) in $build"
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQM_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr \
    ${CMAKE_C_COMPILER_LAUNCHER:+-DCMAKE_C_COMPILER_LAUNCHER=$CMAKE_C_COMPILER_LAUNCHER} \
    ${CMAKE_CXX_COMPILER_LAUNCHER:+-DCMAKE_CXX_COMPILER_LAUNCHER=$CMAKE_CXX_COMPILER_LAUNCHER} >"$work/build.log" 2>&1 &&
    cmake --build "$build" -j"${QM_JOBS:-4}" >>"$work/build.log" 2>&1 &&
    (cd "$build" && cpack -G DEB -B "$debs") >>"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "the build failed"; }
  rm -rf "$debs/_CPack_Packages"
  local package
  for package in qmburn libqmburn1 libqmburn-dev; do
    ls "$debs/${package}_"*_amd64.deb >/dev/null 2>&1 || fail "no ${package}_VERSION_amd64.deb was made"
  done
  ls -l "$debs"/*.deb >&2
}

# lintian on every package; an error (E:) fails, warnings are shown.
run_lintian() {
  say "lintian"
  local report
  report="$(lintian --tag-display-limit 0 "$debs"/*.deb 2>&1 | grep -v "running with root privileges" || true)"
  [ -z "$report" ] || echo "$report" >&2
  if grep -q "^E:" <<<"$report"; then fail "lintian reports errors"; fi
}

# What each package must hold, where Debian has it.
check_contents() {
  local multiarch
  multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)"
  expect() {
    local deb="$1" path
    shift
    for path in "$@"; do
      dpkg-deb -c "$deb" | awk '{print $6}' | grep -qx "\./$path" || fail "$(basename "$deb") lacks /$path"
    done
  }
  local version
  version="$(dpkg-deb -f "$debs"/qmburn_*.deb Version)"
  expect "$debs"/qmburn_*.deb usr/bin/qmburn usr/bin/qmvr usr/share/man/man1/qmburn.1.gz usr/share/man/man1/qmvr.1.gz \
    usr/share/bash-completion/completions/qmburn "usr/lib/$multiarch/qmburn/libqmvr-preload.so" \
    usr/share/doc/qmburn/copyright usr/share/doc/qmburn/changelog.Debian.gz
  expect "$debs"/libqmburn1_*.deb "usr/lib/$multiarch/libcore.so.1" "usr/lib/$multiarch/libQMFrameProxy.so.1" \
    "usr/lib/$multiarch/libqmplatform.so.1" usr/share/doc/libqmburn1/copyright usr/share/doc/libqmburn1/changelog.Debian.gz
  expect "$debs"/libqmburn-dev_*.deb usr/include/qmburn/package/abi.h "usr/lib/$multiarch/libcore.so" \
    "usr/lib/$multiarch/cmake/qmburn/qmburnConfig.cmake" "usr/lib/$multiarch/pkgconfig/qmburn.pc" \
    usr/share/doc/libqmburn-dev/copyright
  local deb
  for deb in "$debs"/qmburn_*.deb "$debs"/libqmburn-dev_*.deb; do
    dpkg-deb -f "$deb" Depends | grep -qF "libqmburn1 (= $version)" ||
      fail "$(basename "$deb") does not depend on libqmburn1 (= $version)"
  done
  dpkg-deb -f "$debs"/qmburn_*.deb Depends | grep -q "libavcodec" || fail "qmburn's Depends lack what dpkg-shlibdeps finds"
  # The man pages render in the packaged form.
  for page in qmburn qmvr; do
    dpkg-deb --fsys-tarfile "$debs"/qmburn_*.deb | tar -xO "./usr/share/man/man1/$page.1.gz" | gzip -t ||
      fail "$page.1.gz is not gzip"
  done
}

# Small inputs: a 4-second Video-CD stream, and a one-title DVD-Video folder.
make_inputs() {
  local in="$1"
  mkdir -p "$in"
  ffmpeg -nostdin -v error -f lavfi -i testsrc=duration=4:size=352x288:rate=25 \
    -f lavfi -i sine=frequency=440:duration=4:sample_rate=44100 -target pal-vcd "$in/a.mpg"
  ffmpeg -nostdin -v error -f lavfi -i testsrc=duration=3:size=720x576:rate=25 \
    -f lavfi -i sine=frequency=880:duration=3 -target pal-dvd "$in/title.mpg"
  { VIDEO_FORMAT=PAL dvdauthor -o "$in/dvd" -t "$in/title.mpg" &&
      VIDEO_FORMAT=PAL dvdauthor -o "$in/dvd" -T; } >"$work/dvdauthor.log" 2>&1 || { cat "$work/dvdauthor.log"; fail "dvdauthor failed"; }
  rm "$in/title.mpg"
}

# What runs inside the clean root, as a user of the packages would.
inside_root() {
  cat <<'EOF'
set -euo pipefail
export PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 HOME=/root TMPDIR=/tmp
export DEBIAN_FRONTEND=noninteractive
# The apt cache is bound in from the machine, owned by root: no download sandbox user.
apt-get -o Acquire::Check-Valid-Until=false -o APT::Sandbox::User=root update -qq
# No terminal in the root: dpkg writes no pty log.
apt-get -o APT::Sandbox::User=root -o Dpkg::Use-Pty=0 install -y -qq --no-install-recommends /tmp/debs/*.deb
dpkg -s qmburn libqmburn1 libqmburn-dev | grep -E "^(Package|Status|Version):"
version="$(qmburn --version)"
echo "$version"
[ "$version" = "qmburn $(dpkg-query -W -f='${Version}' qmburn | sed 's/-[^-]*$//')" ]
qmburn drives
cd /tmp/out
qmburn vcd --quiet --image /tmp/out/disc.cue /tmp/in/a.mpg
qmburn media --image /tmp/out/disc.cue
qmburn dvd --quiet --label DEBTEST --image /tmp/out/disc.iso /tmp/in/dvd
# Nothing of a run is left beside the installed program, even for root, who owns /usr/bin.
if compgen -G "/usr/bin/qm-job-*" >/dev/null || compgen -G "/usr/bin/h.*" >/dev/null; then
  ls /usr/bin/qm-job-* /usr/bin/h.* 2>/dev/null; exit 1
fi
# The installed qmvr finds its preload library: the installed qmburn sees its drive.
qmvr new --media cd-rw /tmp/out/drive.cue
qmvr run /tmp/out/drive.cue -- qmburn drives | tee /tmp/out/drives.txt
grep -q "^[A-Z]:  " /tmp/out/drives.txt
# The installed completion, with the installed qmburn.
bash -c 'source /usr/share/bash-completion/completions/qmburn
  COMP_WORDS=(qmburn dvd --media dvd+); COMP_CWORD=3; _qmburn; echo "completes: ${COMPREPLY[*]}"
  [ "${COMPREPLY[*]}" = "dvd+r dvd+rw" ]'
zcat /usr/share/man/man1/qmburn.1.gz | head -n 1 | grep -q "^.TH QMBURN"
EOF
}

install_into_clean_root() {
  local url
  url="$(mirror)"
  say "a clean $suite root with debootstrap from $url"
  local started=$SECONDS
  debootstrap --variant=minbase --cache-dir=/var/cache/apt/archives "$suite" "$root" "$url" >"$work/debootstrap.log" 2>&1 ||
    { tail -n 20 "$work/debootstrap.log"; fail "debootstrap could not make a root from $url"; }
  say "debootstrap took $((SECONDS - started)) s"
  mkdir -p "$root/tmp/debs" "$root/tmp/in" "$root/tmp/out"
  cp "$debs"/*.deb "$root/tmp/debs/"
  make_inputs "$root/tmp/in"
  cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
  inside_root >"$root/tmp/inside.sh"
  started=$SECONDS
  # A mount namespace of its own: /proc (qmburn finds its package from /proc/self/exe) and
  # the apt cache are mounted for this run only and go with it.
  unshare --mount --pid --fork --mount-proc="$root/proc" bash -c '
    mount --bind /var/cache/apt/archives "$1/var/cache/apt/archives"
    chroot "$1" bash /tmp/inside.sh' unshare "$root" ||
    fail "the packages do not install or run in the clean root"
  say "installing and recording took $((SECONDS - started)) s"
}

# Without a mirror: the packages unpacked into a fresh folder, their dependencies resolved
# by apt on this machine (--simulate), and the unpacked qmburn run.
install_offline() {
  say "offline: dpkg -x into $root and apt-get install --simulate"
  apt-get install --simulate "$debs"/*.deb >"$work/simulate.log" 2>&1 || { cat "$work/simulate.log"; fail "the Depends do not resolve"; }
  local deb
  for deb in "$debs"/*.deb; do dpkg -x "$deb" "$root"; done
  mkdir -p "$root/tmp/in" "$root/tmp/out"
  make_inputs "$root/tmp/in"
  "$root/usr/bin/qmburn" --version
  "$root/usr/bin/qmburn" drives
  (cd "$root/tmp/out" && "$root/usr/bin/qmburn" vcd --quiet --image "$root/tmp/out/disc.cue" "$root/tmp/in/a.mpg" &&
    "$root/usr/bin/qmburn" dvd --quiet --label DEBTEST --image "$root/tmp/out/disc.iso" "$root/tmp/in/dvd")
}

# The discs the installed qmburn recorded, read by independent tools.
check_discs() {
  local out="$root/tmp/out" info
  info="$(vcd-info -B -f --cue-file "$out/disc.cue" 2>&1)" || true
  grep -q "VCD 2.0 detected" <<<"$info" || { echo "$info" >&2; fail "vcd-info does not read the Video-CD"; }
  info="$(lsdvd "$out/disc.iso" 2>&1)" || true
  grep -q "^Disc Title: DEBTEST" <<<"$info" && grep -q "^Title: 01" <<<"$info" ||
    { echo "$info" >&2; fail "lsdvd does not read the DVD-Video"; }
  say "vcd-info reads the Video-CD, lsdvd the DVD-Video"
}

# The development package as a host's build finds it: the install test's host project built
# with find_package(qmburn) against the root's /usr records a Video-CD, and qmburn.pc names
# the installed package.
check_development_package() {
  local usr="$root/usr" host="$work/host"
  cmake -S "$here/tests/install/host" -B "$host" -G Ninja -DCMAKE_PREFIX_PATH="$usr" >"$work/host.log" 2>&1 &&
    cmake --build "$host" >>"$work/host.log" 2>&1 || { cat "$work/host.log"; fail "a host does not build against libqmburn-dev"; }
  "$host/record_vcd" "$work/host.cue" "$root/tmp/in/a.mpg" >>"$work/host.log" 2>&1 || { cat "$work/host.log"; fail "the host built against libqmburn-dev does not record"; }
  vcd-info -B -f --cue-file "$work/host.cue" 2>&1 | grep -q "VCD 2.0 detected" || fail "the host's Video-CD does not read"
  local package
  package="$(PKG_CONFIG_PATH="$(echo "$usr"/lib/*/pkgconfig)" pkg-config --variable=package qmburn)"
  [ -e "$package" ] || fail "qmburn.pc names $package, which is not installed"
  say "a host built against libqmburn-dev records; qmburn.pc finds the package"
}

build_packages
run_lintian
check_contents
if [ "${QM_DEB_OFFLINE:-0}" = 1 ]; then install_offline; else install_into_clean_root; fi
check_discs
check_development_package
rm -rf "$root"
say "passed"
