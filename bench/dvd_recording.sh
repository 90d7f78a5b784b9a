#!/usr/bin/env bash
# Records a DVD-Video of about 1 GB onto the virtual recorder with qmburn and exports it,
# side by side with genisoimage -dvd-video making an image of the same VIDEO_TS folder and
# with cat of the sources into one file (the I/O floor). Prints times, ratios, peak memory
# and the peak disk use of each run (what its folder grew by at most).
#   bench/dvd_recording.sh [MEGABYTES]    (default 1000)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
megabytes="${1:-1000}"
work="${BENCH_DIR:-$here/out/bench-dvd}"
mkdir -p "$work"
# shellcheck source=release_build.sh
source "$here/bench/release_build.sh" ffmpeg dvdauthor genisoimage

# Sources: a 30-second PAL DVD stream (noisy, so that it keeps its 8 Mbit/s), played over and
# over into two titles of about half the size asked for each (ffmpeg's concat demuxer keeps
# the timestamps running on), authored by dvdauthor.
unit="$work/unit.mpg"
if [ ! -f "$unit" ]; then
  echo "encoding a 30-second unit stream..."
  ffmpeg -v error -y -f lavfi -i "testsrc=duration=30:size=720x576:rate=25,noise=alls=60:allf=t+u" \
    -f lavfi -i sine=frequency=440:duration=30 -target pal-dvd -b:v 8M "$unit"
fi
unit_bytes=$(stat -c %s "$unit")
copies=$(( (megabytes * 1000000 / 2 + unit_bytes - 1) / unit_bytes ))
dvd="$work/dvd"
if [ ! -f "$dvd/copies" ] || [ "$(cat "$dvd/copies")" != "$copies" ]; then
  echo "authoring two titles of $copies plays each..."
  rm -rf "$dvd"
  mkdir -p "$dvd"
  for _ in $(seq "$copies"); do echo "file '$unit'"; done > "$dvd/plays.txt"
  ffmpeg -v error -y -f concat -safe 0 -i "$dvd/plays.txt" -c copy -f dvd "$dvd/title.mpg"
  {
    echo "<dvdauthor dest=\"$dvd/out\"><vmgm />"
    for _ in 1 2; do echo " <titleset><titles><pgc><vob file=\"$dvd/title.mpg\"/></pgc></titles></titleset>"; done
    echo "</dvdauthor>"
  } > "$dvd/dvd.xml"
  VIDEO_FORMAT=PAL dvdauthor -x "$dvd/dvd.xml" >/dev/null 2>&1
  rm -f "$dvd/title.mpg"
  echo "$copies" > "$dvd/copies"
fi
video_ts="$dvd/out/VIDEO_TS"
sources=("$video_ts"/*)
total=$(du -cb "${sources[@]}" | tail -1 | cut -f1)
echo "sources: ${#sources[@]} files in VIDEO_TS, $((total / 1000000)) MB"

# Runs a command in a fresh folder of its own, prints "seconds peak-KB peak-disk-KB": the
# disk figure is the most the folder (and the program's folder, where working files go)
# held while the command ran, sampled every 50 ms.
measure() {
  local folder="$1"
  shift
  rm -rf "$folder"
  mkdir -p "$folder"
  local log="$work/time.log" peak="$work/peak.log"
  sync
  echo 0 > "$peak"
  (
    max=0
    while :; do
      now=$(du -sk "$folder" "$work/install/bin" 2>/dev/null | awk '{ s += $1 } END { print s }')
      [ "${now:-0}" -gt "$max" ] && max=$now && echo "$max" > "$peak"
      sleep 0.05
    done
  ) &
  local sampler=$!
  (cd "$folder" && /usr/bin/time -f "%e %M" -o "$log" "$@" >/dev/null 2>"$work/stderr.log") ||
    { kill "$sampler"; cat "$work/stderr.log" >&2; exit 1; }
  kill "$sampler"
  wait "$sampler" 2>/dev/null || true
  # What the run left counts too (a sample may have missed its last moment, and blocks are
  # allocated only once written back).
  sync
  local base left most
  base=$(du -sk "$work/install/bin" | cut -f1)
  left=$(du -sk "$folder" "$work/install/bin" | awk '{ s += $1 } END { print s }')
  most=$(cat "$peak")
  [ "$left" -gt "$most" ] && most=$left
  echo "$(cat "$log") $((most - base))"
}

cat "${sources[@]}" > /dev/null  # the same warm page cache for every contestant

read -r floor_s floor_kb floor_disk < <(measure "$work/floor" sh -c "cat ${sources[*]} > floor.bin")
read -r peer_s peer_kb peer_disk < <(measure "$work/peer" genisoimage -quiet -dvd-video -V BENCH -o peer.iso "$dvd/out")
peer_iso=$(stat -c %s "$work/peer/peer.iso")
read -r ours_s ours_kb ours_disk < <(measure "$work/ours" "$work/install/bin/qmburn" dvd --quiet --label BENCH \
  --image ours.iso "$video_ts")
ours_iso=$(stat -c %s "$work/ours/ours.iso")
rm -rf "$work/floor" "$work/peer" "$work/ours"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
printf "\n%-38s %8s %9s %13s %10s\n" "" "seconds" "peak MB" "peak disk MB" "image MB"
printf "%-38s %8.2f %9s %13s %10s\n" "cat of the sources (floor)" "$floor_s" "$(mb "$floor_kb")" "$(mb "$floor_disk")" "$((total / 1000000))"
printf "%-38s %8.2f %9s %13s %10s\n" "genisoimage -dvd-video" "$peer_s" "$(mb "$peer_kb")" "$(mb "$peer_disk")" "$((peer_iso / 1000000))"
printf "%-38s %8.2f %9s %13s %10s\n" "qmburn dvd --image (record+export)" "$ours_s" "$(mb "$ours_kb")" "$(mb "$ours_disk")" "$((ours_iso / 1000000))"
printf "\nqmburn / floor: %s   qmburn / genisoimage: %s   peak disk / image: %s\n" \
  "$(ratio "$ours_s" "$floor_s")" "$(ratio "$ours_s" "$peer_s")" "$(ratio "$ours_disk" "$((ours_iso / 1024))")"
echo "(targets: qmburn within 1.1x of the floor; memory under 32 MB; peak disk about the image's size)"
