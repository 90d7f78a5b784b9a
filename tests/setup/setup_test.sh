#!/usr/bin/env bash
# The set-up script's decisions, with id, dpkg-query, apt-get and sudo replaced by stubs
# that log what they are asked: nothing to do, root installs, sudo installs, neither
# (only the one apt-get line), apt-get failing, and no dpkg at all.
#   setup_test.sh PATH/TO/setup
set -uo pipefail
setup="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

# stubs WITH_SUDO: a folder of stubs, the only one on PATH while setup runs.
stubs() {
  local bin="$work/bin"
  rm -rf "$bin" && mkdir "$bin"
  printf '#!%s\necho "$STUB_UID"\n' "$BASH" >"$bin/id"
  # Prints a status line for every package asked about except those in STUB_MISSING.
  printf '#!%s\nfor p in "${@:3}"; do [[ " $STUB_MISSING " == *" $p "* ]] || echo "$p install ok installed"; done\n' \
    "$BASH" >"$bin/dpkg-query"
  printf '#!%s\necho "apt-get $* [$DEBIAN_FRONTEND]" >>"$STUB_LOG"\nexit "$STUB_APT_RC"\n' "$BASH" >"$bin/apt-get"
  if [ "$1" = yes ]; then
    printf '#!%s\necho sudo >>"$STUB_LOG"\nwhile [[ "$1" == *=* ]]; do export "$1"; shift; done\nexec "$@"\n' \
      "$BASH" >"$bin/sudo"
  fi
  chmod +x "$bin"/*
}

# check NAME UID SUDO MISSING APT_RC WANT_RC WANT_LOG WANT_STDERR_PART
check() {
  local name="$1" uid="$2" sudo="$3" missing="$4" apt_rc="$5" want_rc="$6" want_log="$7" want_err="$8"
  stubs "$sudo"
  : >"$work/log"
  STUB_UID="$uid" STUB_MISSING="$missing" STUB_APT_RC="$apt_rc" STUB_LOG="$work/log" PATH="$work/bin" \
    "$BASH" "$setup" >/dev/null 2>"$work/err"
  local rc=$?
  local log
  log="$(<"$work/log")"
  if [ "$rc" != "$want_rc" ] || [ "$log" != "$want_log" ] || [[ "$(<"$work/err")" != *"$want_err"* ]]; then
    echo "FAIL $name: rc $rc (want $want_rc)"
    echo "  log:    $log" && echo "  wanted: $want_log"
    echo "  stderr: $(<"$work/err")" && echo "  wanted in it: $want_err"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

nl=$'\n'
installs="apt-get update -qq [noninteractive]${nl}apt-get install -y -qq --no-install-recommends ffmpeg dvd+rw-tools [noninteractive]"
check "nothing missing: nothing run" 1000 no "" 0 0 "" ""
check "root installs only what is missing" 0 no "dvd+rw-tools ffmpeg" 0 0 "$installs" ""
check "sudo installs what is missing" 1000 yes "dvd+rw-tools ffmpeg" 0 0 "sudo${nl}${installs//${nl}/${nl}sudo${nl}}" ""
check "neither: only the one apt-get line" 1000 no "dvd+rw-tools ffmpeg" 0 1 "" \
  "${nl}  apt-get install ffmpeg dvd+rw-tools"
check "apt-get failing fails, with the line" 0 no "ffmpeg" 100 1 "apt-get update -qq [noninteractive]" \
  "  apt-get install ffmpeg"

# No dpkg at all: not a Debian system; nothing is installed and the build goes on.
stubs no
rm "$work/bin/dpkg-query"
: >"$work/log"
if STUB_UID=0 STUB_LOG="$work/log" PATH="$work/bin" "$BASH" "$setup" 2>/dev/null && [ ! -s "$work/log" ]; then
  echo "ok   no dpkg: nothing run"
else
  echo "FAIL no dpkg: nothing run" && failures=$((failures + 1))
fi

exit $((failures > 0))
