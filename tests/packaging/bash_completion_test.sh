#!/usr/bin/env bash
# Sources qmburn's completion and drives _qmburn as bash does (COMP_WORDS, COMP_CWORD) over a
# table of command lines; then checks that every medium name it offers is one qmburn takes.
#   bash_completion_test.sh COMPLETION QMBURN
set -uo pipefail
completion="$(realpath "$1")" real="$(realpath "$2")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# A qmburn that lists two drives, as `qmburn drives` prints them, and is the real one
# otherwise.
cat >"$work/qmburn" <<STUB
#!/usr/bin/env bash
if [ "\${1:-}" = drives ]; then
  printf 'E:  /dev/sr0  VENDOR  PRODUCT\n    reads   CD-R\nG:  /dev/sr1  OTHER  ONE\n'
  exit 0
fi
exec "$real" "\$@"
STUB
chmod +x "$work/qmburn"

# Files for the file arguments.
mkdir -p "$work/files/VIDEO" "$work/files/out"
touch "$work/files/a.cue" "$work/files/b.CUE" "$work/files/c.iso" "$work/files/d.bin" "$work/files/e.mpg"

# shellcheck source=/dev/null
source "$completion"
complete -p qmburn >/dev/null || { echo "the completion is not registered for qmburn"; exit 1; }

# The completions of a command line whose last word is being completed, sorted, one line.
completions() {
  local program=$1
  shift
  COMP_WORDS=("$program" "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _qmburn "$program" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]:-}" 2>/dev/null
  printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd' '
}

failures=0 passes=0
# Each row: the expected completions | the words after qmburn (the last one being completed).
check() {
  local expected="$1" got
  shift
  got="$(completions "$work/qmburn" "$@")"
  if [ "$got" == "$expected" ]; then
    passes=$((passes + 1))
  else
    echo "FAIL: qmburn $* -> '$got', expected '$expected'"
    failures=$((failures + 1))
  fi
}

cd "$work/files" || exit 1
check "--help --version drives dvd erase help media vcd" ""
check "drives dvd" d
check "drives dvd erase help media vcd" help ""
check "--media" vcd --me
check "--verify" dvd --veri
check "--keep-open" dvd --kee
check "--full" erase --fu
check "--svcd" vcd --sv
check "cd-r cd-rw" vcd --media ""
check "dvd+r dvd+rw" dvd --media dvd+
check "dvd+r dvd+rw" dvd --media = dvd+
check "ntsc pal" vcd --standard ""
check "E G" vcd --drive ""
check "E G" dvd --image c.iso --drive ""
check "VIDEO a.cue b.CUE out" vcd --image ""
check "VIDEO c.iso out" dvd --image ""
check "VIDEO a.cue b.CUE c.iso out" media --image ""
check "a.cue" vcd --image = a
check "VIDEO out" dvd --label X ""
check "VIDEO a.cue b.CUE c.iso d.bin e.mpg out" vcd --speed 4 ""
check "VIDEO out" vcd --output-stream ""
check "" vcd --speed ""

# Every medium offered is one the command takes: the offered list and the parser's agree.
for command in vcd dvd; do
  offered="$(completions "$work/qmburn" "$command" --media "")"
  [ -n "$offered" ] || { echo "FAIL: no medium offered for $command"; failures=$((failures + 1)); }
  for medium in $offered; do
    said="$("$real" "$command" --media "$medium" 2>&1 >/dev/null)"
    if grep -q -- "--media takes" <<<"$said"; then
      echo "FAIL: $command --media $medium is offered but refused: $said"
      failures=$((failures + 1))
    else
      passes=$((passes + 1))
    fi
  done
done

# With no drive listed, any drive letter.
printf '#!/bin/sh\n[ "$1" = drives ] && exit 0\nexec "%s" "$@"\n' "$real" >"$work/nodrives"
chmod +x "$work/nodrives"
got="$(completions "$work/nodrives" vcd --drive "")"
if [ "$got" = "$(printf '%s ' {D..Z} | sed 's/ $//')" ]; then passes=$((passes + 1)); else
  echo "FAIL: with no drive listed, --drive completes to '$got'"
  failures=$((failures + 1))
fi

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
