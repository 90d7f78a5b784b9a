#!/usr/bin/env bash
# Runs the EXAMPLES of each man page as a user would type them: the lines of the section's
# .nf/.fi block, unescaped as troff prints them, one after the other in a fresh folder of
# the page's own that holds small inputs under the names the examples give (ffmpeg-made
# videos, an ISO 9660 image). Fails on the first command that fails, naming it.
#   man_examples.sh BIN_FOLDER... -- PAGE...
# BIN_FOLDERs go before PATH, so that the examples' qmburn and qmvr are the build's. With
# a real optical drive on the machine the examples would record onto it: skipped (77).
set -uo pipefail

bins=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do bins+=("$(realpath "$1")"); shift; done
shift
[ $# -gt 0 ] || { echo "usage: man_examples.sh BIN_FOLDER... -- PAGE..." >&2; exit 2; }
for bin in "${bins[@]}"; do PATH="$bin:$PATH"; done
export PATH

if compgen -G "/dev/sr[0-9]*" >/dev/null; then
  echo "an optical drive is attached; its disc is not the examples' to record" >&2
  exit 77
fi
for tool in ffmpeg dvdauthor vcd-info lsdvd wodim cdrskin genisoimage; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 77; }
done

# The commands of a page's EXAMPLES section, one a line, as the page shows them.
examples() {
  sed -n '/^\.SH EXAMPLES/,/^\.SH /p' "$1" |
    sed -n '/^\.nf/,/^\.fi/p' |
    grep -v '^\.' |
    sed -e 's/\\-/-/g' -e 's/\\&//g' -e 's/\\e/\\/g'
}

# Makes one input: a short video with sound, or an ISO 9660 image of one file.
make_input() {
  case "$1" in
    *.mp4 | *.mkv | *.avi | *.mov)
      ffmpeg -v error -nostdin -f lavfi -i testsrc=duration=2:size=640x360:rate=25 \
        -f lavfi -i sine=frequency=440:duration=2 -shortest "$1" ;;
    *.iso)
      mkdir -p data-files && echo "a file on the disc" >data-files/readme.txt &&
        genisoimage -quiet -r -o "$1" data-files && rm -r data-files ;;
    *) echo "no way to make the input $1" >&2; return 1 ;;
  esac
}

# Makes the inputs a command names that are not there yet: every video (no example writes
# one), and an image that no qmburn, qmvr export or genisoimage is writing.
make_inputs() {
  local word words
  read -ra words <<<"$1"
  for word in "${words[@]}"; do
    case "$word" in
      *.mp4 | *.mkv | *.avi | *.mov) ;;
      *.iso) case "$1" in qmburn* | "qmvr export"* | genisoimage*) continue ;; esac ;;
      *) continue ;;
    esac
    [ -e "$word" ] || make_input "$word" || return 1
  done
}

work="$(mktemp -d "${TMPDIR:-/tmp}/man-examples-XXXXXX")" || exit 1
trap 'rm -rf "$work"' EXIT
status=0
for page in "$@"; do
  page="$(realpath "$page")"
  commands="$(examples "$page")"
  if [ -z "$commands" ]; then
    echo "$page: no EXAMPLES section" >&2
    status=1
    continue
  fi
  folder="$(mktemp -d "$work/$(basename "$page")-XXXXXX")"
  while IFS= read -r command; do
    [ -n "$command" ] || continue
    echo "$(basename "$page"): $command"
    (cd "$folder" && make_inputs "$command") || { status=1; break; }
    if ! (cd "$folder" && bash -c "$command" </dev/null >"$folder/.output" 2>&1); then
      echo "$(basename "$page"): the example fails: $command" >&2
      cat "$folder/.output" >&2
      status=1
      break
    fi
  done <<<"$commands"
done
exit $status
