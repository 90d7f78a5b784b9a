#!/usr/bin/env bash
# Records a Video-CD of about 700 MB onto the virtual recorder with qmburn and exports it,
# side by side with vcdimager making the same disc's .bin/.cue from the same files and with
# cat of the sources into one file (the I/O floor), and the same recording with --verify
# (recorded, then read back and compared). Each runs ROUNDS times (default 5), interleaved;
# prints the median times, their ratios, peak memory and peak disk use.
#   [ROUNDS=n] bench/vcd_recording.sh [MEGABYTES]    (default 700)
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

# shellcheck source=measure.sh
source "$here/bench/measure.sh"
rounds="${ROUNDS:-5}"
cat "${sources[@]}" > /dev/null  # the same warm page cache for every contestant
for _ in $(seq "$rounds"); do
  contest floor "$work/floor" sh -c "cat ${sources[*]} > floor.bin"
  contest peer "$work/peer" vcdimager -t vcd2 -c vcdimager.cue -b vcdimager.bin "${sources[@]}"
  peer_bin=$(stat -c %s "$work/peer/vcdimager.bin")
  contest ours "$work/ours" "$work/install/bin/qmburn" vcd --quiet --image qmburn.cue "${sources[@]}"
  ours_bin=$(stat -c %s "$work/ours/qmburn.bin")
  contest verify "$work/verify" "$work/install/bin/qmburn" vcd --quiet --verify --image qmburn.cue "${sources[@]}"
done
rm -rf "$work/floor" "$work/peer" "$work/ours" "$work/verify"

printf "\n%-34s %8s %11s %9s %10s %14s\n" "median of $rounds runs" "seconds" "range" "peak MB" "image MB" "peak disk MB"
row() { printf "%-34s %8.2f %11s %9s %10s %14s\n" "$1" "$(median_seconds "$2")" "$(spread "$2")" "$(mb "$(peak_memory_kb "$2")")" "$3" "$(mb "$(peak_disk_kb "$2")")"; }
row "cat of the sources (floor)" floor "$((total / 1000000))"
row "vcdimager (.bin/.cue)" peer "$((peer_bin / 1000000))"
row "qmburn vcd --image (record+export)" ours "$((ours_bin / 1000000))"
row "qmburn vcd --image --verify" verify "$((ours_bin / 1000000))"
printf "\nqmburn / vcdimager: %s   qmburn / floor: %s   (targets: < 1 and < 2; memory < 32 MB)\n" \
  "$(ratio "$(median_seconds ours)" "$(median_seconds peer)")" "$(ratio "$(median_seconds ours)" "$(median_seconds floor)")"
printf "qmburn --verify / qmburn: %s   (target: < 2.2; reading back the image and the sources once costs about 2)\n" \
  "$(ratio "$(median_seconds verify)" "$(median_seconds ours)")"
printf "qmburn peak disk / image: %s   (target: about 1)\n" "$(ratio "$(peak_disk_kb ours)" "$((ours_bin / 1024))")"
