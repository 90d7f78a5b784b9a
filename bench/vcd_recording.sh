#!/usr/bin/env bash
# Records a Video-CD of about 700 MB onto the virtual recorder with qmburn and exports it,
# side by side with vcdimager making the same disc's .bin/.cue from the same files and with
# cat of the sources into one file (the I/O floor). Prints times, ratios, peak memory and
# peak disk use (the space taken by the files each run makes, sampled while it runs).
#   bench/vcd_recording.sh [MEGABYTES]    (default 700)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
megabytes="${1:-700}"
work="${BENCH_DIR:-$here/out/bench-vcd}"
mkdir -p "$work"
# shellcheck source=release_build.sh
source "$here/bench/release_build.sh" ffmpeg vcdimager

# Sources: one minute of MPEG-1 in 2324-byte packs, repeated into four files of about
# megabytes / 4 each (whole packs, so each file stays a valid pack stream).
unit="$work/unit.mpg"
if [ ! -f "$unit" ]; then
  echo "encoding a one-minute unit stream..."
  ffmpeg -v error -y -f lavfi -i testsrc=duration=60:size=352x288:rate=25 \
    -f lavfi -i sine=frequency=440:duration=60:sample_rate=44100 -target pal-vcd "$unit"
fi
unit_bytes=$(stat -c %s "$unit")
copies=$(( (megabytes * 1000000 / 4 + unit_bytes - 1) / unit_bytes ))
sources=()
for i in 1 2 3 4; do
  file="$work/source$i.mpg"
  if [ ! -f "$file" ] || [ "$(stat -c %s "$file")" -ne $((unit_bytes * copies)) ]; then
    : > "$file"
    for _ in $(seq "$copies"); do cat "$unit" >> "$file"; done
  fi
  sources+=("$file")
done
total=$(du -cb "${sources[@]}" | tail -1 | cut -f1)
echo "sources: 4 files, $((total / 1000000)) MB"

# Runs a command, prints "seconds peak-KB peak-disk-bytes". Disk use is what the files
# made since the command started occupy: those in $work (sources and results of earlier
# runs are older) and those the command holds open, unnamed ones included; sampled every
# 20 ms.
measure() {
  local log="$work/time.log" marker="$work/started" peak=0 used
  sync
  touch "$marker"
  /usr/bin/time -f "%e %M" -o "$log" "$@" >/dev/null 2>"$work/stderr.log" &
  local pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    used=$( ( find "$work" -newer "$marker" -type f -printf '%D-%i %b\n'
              for p in $(pgrep -P "$pid"); do find -L "/proc/$p/fd" -newer "$marker" -type f -printf '%D-%i %b\n'; done
            ) 2>/dev/null | awk '{ if ($2 > b[$1]) b[$1] = $2 } END { for (f in b) s += b[f]; print s * 512 }' || true)
    [ "${used:-0}" -gt "$peak" ] && peak=$used
    sleep 0.02
  done
  wait "$pid" || { cat "$work/stderr.log" >&2; exit 1; }
  echo "$(cat "$log") $peak"
}

cat "${sources[@]}" > /dev/null  # the same warm page cache for every contestant

rm -f "$work/floor.bin"
read -r floor_s floor_kb floor_disk < <(measure sh -c "cat ${sources[*]} > $work/floor.bin")
rm -f "$work/floor.bin"

rm -f "$work/vcdimager.bin" "$work/vcdimager.cue"
read -r peer_s peer_kb peer_disk < <(measure vcdimager -t vcd2 -c "$work/vcdimager.cue" -b "$work/vcdimager.bin" "${sources[@]}")
peer_bin=$(stat -c %s "$work/vcdimager.bin")
rm -f "$work/vcdimager.bin"

rm -f "$work/qmburn.bin" "$work/qmburn.cue" "$work/qmburn.qmvr"
read -r ours_s ours_kb ours_disk < <(cd "$work" && measure "$work/install/bin/qmburn" vcd --quiet --image "$work/qmburn.cue" "${sources[@]}")
ours_bin=$(stat -c %s "$work/qmburn.bin")
rm -f "$work/qmburn.bin" "$work/qmburn.qmvr"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
printf "\n%-34s %8s %10s %12s %14s\n" "" "seconds" "peak MB" "image MB" "peak disk MB"
printf "%-34s %8.2f %10.1f %12s %14s\n" "cat of the sources (floor)" "$floor_s" "$(ratio "$floor_kb" 1024)" \
  "$((total / 1000000))" "$((floor_disk / 1000000))"
printf "%-34s %8.2f %10.1f %12s %14s\n" "vcdimager (.bin/.cue)" "$peer_s" "$(ratio "$peer_kb" 1024)" \
  "$((peer_bin / 1000000))" "$((peer_disk / 1000000))"
printf "%-34s %8.2f %10.1f %12s %14s\n" "qmburn vcd --image (record+export)" "$ours_s" "$(ratio "$ours_kb" 1024)" \
  "$((ours_bin / 1000000))" "$((ours_disk / 1000000))"
printf "\nqmburn / vcdimager: %s   qmburn / floor: %s   (targets: < 1 and < 2; memory < 32 MB)\n" \
  "$(ratio "$ours_s" "$peer_s")" "$(ratio "$ours_s" "$floor_s")"
printf "qmburn peak disk / image: %s   (target: about 1)\n" "$(ratio "$ours_disk" "$ours_bin")"
