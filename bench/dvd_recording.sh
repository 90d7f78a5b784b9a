#!/usr/bin/env bash
# Records a DVD-Video of about 1 GB onto the virtual recorder with qmburn and exports it,
# side by side with genisoimage -dvd-video making an image of the same VIDEO_TS folder and
# with cat of the sources into one file (the I/O floor), and the same recording with --verify
# (recorded, then read back and compared). Each runs ROUNDS times (default 5), interleaved;
# prints the median times, their ratios, peak memory and the peak disk use.
#   [ROUNDS=n] bench/dvd_recording.sh [MEGABYTES]    (default 1000)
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

# shellcheck source=measure.sh
source "$here/bench/measure.sh"
rounds="${ROUNDS:-5}"
cat "${sources[@]}" > /dev/null  # the same warm page cache for every contestant
for _ in $(seq "$rounds"); do
  contest floor "$work/floor" sh -c "cat ${sources[*]} > floor.bin"
  contest peer "$work/peer" genisoimage -quiet -dvd-video -V BENCH -o peer.iso "$dvd/out"
  peer_iso=$(stat -c %s "$work/peer/peer.iso")
  contest ours "$work/ours" "$work/install/bin/qmburn" dvd --quiet --label BENCH --image ours.iso "$video_ts"
  ours_iso=$(stat -c %s "$work/ours/ours.iso")
  contest verify "$work/verify" "$work/install/bin/qmburn" dvd --quiet --verify --label BENCH --image ours.iso "$video_ts"
done
rm -rf "$work/floor" "$work/peer" "$work/ours" "$work/verify"

printf "\n%-38s %8s %11s %9s %13s %10s\n" "median of $rounds runs" "seconds" "range" "peak MB" "peak disk MB" "image MB"
row() { printf "%-38s %8.2f %11s %9s %13s %10s\n" "$1" "$(median_seconds "$2")" "$(spread "$2")" "$(mb "$(peak_memory_kb "$2")")" "$(mb "$(peak_disk_kb "$2")")" "$3"; }
row "cat of the sources (floor)" floor "$((total / 1000000))"
row "genisoimage -dvd-video" peer "$((peer_iso / 1000000))"
row "qmburn dvd --image (record+export)" ours "$((ours_iso / 1000000))"
row "qmburn dvd --image --verify" verify "$((ours_iso / 1000000))"
printf "\nqmburn / floor: %s   qmburn / genisoimage: %s   peak disk / image: %s\n" \
  "$(ratio "$(median_seconds ours)" "$(median_seconds floor)")" "$(ratio "$(median_seconds ours)" "$(median_seconds peer)")" \
  "$(ratio "$(peak_disk_kb ours)" "$((ours_iso / 1024))")"
printf "qmburn --verify / qmburn: %s\n" "$(ratio "$(median_seconds verify)" "$(median_seconds ours)")"
echo "(targets: qmburn within 1.1x of the floor; --verify within 2.2x of qmburn; memory under 32 MB; peak disk about the image's size)"
