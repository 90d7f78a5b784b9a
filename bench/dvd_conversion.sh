#!/usr/bin/env bash
# A 1080p video (20 minutes by default) to a DVD-Video disc image in one command,
# `qmburn dvd SOURCE --image ours.iso`, side by side with the chain a person runs without
# it: ffmpeg -target pal-dvd, dvdauthor (chapters every 5 minutes, as ours), then
# `qmburn dvd FOLDER --image chain.iso`. Each runs ROUNDS times (default 1), interleaved;
# prints the median wall time, the CPU time, peak memory and peak disk use of each, and the
# ratio of the wall times (the goal: at most 1.0).
#   [ROUNDS=n] [JOBS=4] bench/dvd_conversion.sh [MINUTES]    (default 20)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
minutes="${1:-20}"
work="${BENCH_DIR:-$here/out/bench-dvd-conversion}"
mkdir -p "$work"
# shellcheck source=release_build.sh
source "$here/bench/release_build.sh" ffmpeg dvdauthor
# shellcheck source=measure.sh
source "$here/bench/measure.sh"

# The source: H.264 1080p at 25 fps with AAC sound, made once (ultrafast, so that making it
# costs little; testsrc2 moves, so that the encoders have work to do).
seconds=$((minutes * 60))
source_file="$work/source-${minutes}min.mp4"
test_source "$source_file" "$seconds" 25 ultrafast
chapters=$(awk -v s="$seconds" 'BEGIN { for (t = 0; t < s; t += 300) printf "%s%d", (t ? "," : ""), t }')

# The chain as one command: its three programs one after the other.
cat > "$work/chain.sh" <<EOF
set -e
ffmpeg -v error -y -i "$source_file" -target pal-dvd -aspect 16:9 title.mpg
export VIDEO_FORMAT=PAL
dvdauthor -o dvd -t -c $chapters title.mpg >/dev/null 2>&1
dvdauthor -o dvd -T >/dev/null 2>&1
rm title.mpg
"$work/install/bin/qmburn" dvd --quiet --label BENCH --image chain.iso dvd
EOF

declare -A image_of=()
image_kb() { echo $(( $(stat -c %s "$1") / 1024 )); }

rounds="${ROUNDS:-1}"
cat "$source_file" > /dev/null  # the same warm page cache for both
for _ in $(seq "$rounds"); do
  contest chain "$work/chain" sh "$work/chain.sh"
  image_of[chain]=$(image_kb "$work/chain/chain.iso")
  contest ours "$work/ours" "$work/install/bin/qmburn" dvd --quiet --label BENCH --image ours.iso "$source_file"
  image_of[ours]=$(image_kb "$work/ours/ours.iso")
done
lsdvd "$work/ours/ours.iso" 2>/dev/null | grep '^Title' || true
rm -rf "$work/chain" "$work/ours"

printf "\n%-44s %8s %8s %9s %13s %10s\n" "median of $rounds run(s), ${minutes} min 1080p" "wall s" "CPU s" "peak MB" "peak disk MB" "image MB"
row() {
  printf "%-44s %8.1f %8.1f %9s %13s %10s\n" "$1" "$(median_seconds "$2")" "$(median_cpu_seconds "$2")" \
    "$(mb "${memory_of[$2]}")" "$(mb "${disk_of[$2]}")" "$(mb "${image_of[$2]}")"
}
row "ffmpeg -target pal-dvd + dvdauthor + qmburn" chain
row "qmburn dvd SOURCE --image" ours
printf "\nqmburn / chain (wall): %s   (CPU): %s   peak disk / image: qmburn %s, chain %s\n" \
  "$(ratio "$(median_seconds ours)" "$(median_seconds chain)")" \
  "$(ratio "$(median_cpu_seconds ours)" "$(median_cpu_seconds chain)")" \
  "$(ratio "${disk_of[ours]}" "${image_of[ours]}")" "$(ratio "${disk_of[chain]}" "${image_of[chain]}")"
echo "(goal: qmburn at most 1.0x the chain's wall time; peak disk at most the image plus the authored VOBs)"
