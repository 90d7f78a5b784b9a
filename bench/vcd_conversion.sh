#!/usr/bin/env bash
# Makes a Video-CD and a Super Video-CD from a 10-minute 1080p H.264/AAC video: the ffmpeg
# program converting it with -target pal-vcd (pal-svcd) into one stream file, side by side
# with qmburn vcd doing the whole job (the conversion streamed into the recording onto the
# virtual recorder through a pipe in its run folder, then the .bin/.cue export). Each runs
# ROUNDS times (default 3), interleaved; prints the median wall and CPU times, their ratios,
# peak memory and peak disk, with what the run folder held at its most (the goal: nothing
# beyond the image; a conversion made before the recording would show here). Both use
# every core, so on a shared machine the times follow the others' load: the ratio of the
# fastest runs is printed beside the medians' one.
#   [ROUNDS=n] [JOBS=4] bench/vcd_conversion.sh [MINUTES]    (default 10)
#
# Both make the same streams: MPEG-1 at 1,150 kbit/s constant (MPEG-2 at 2,040 kbit/s
# average, 2,516 kbit/s at most, for the SVCD), 352x288 (480x576) at 25 fps, a picture group of
# 15, bicubic scaling, MPEG-1 Layer II audio at 224 kbit/s, 44.1 kHz. qmburn keeps the 16:9
# picture's shape (letterboxed into the 4:3 frame) where -target stretches it, and puts two
# B-pictures between its P-pictures where ffmpeg's encoder by default puts none.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
minutes="${1:-10}"
work="${BENCH_DIR:-$here/out/bench-convert}"
mkdir -p "$work"
# shellcheck source=release_build.sh
source "$here/bench/release_build.sh" ffmpeg ffprobe
# shellcheck source=measure.sh
source "$here/bench/measure.sh"

# The source: testsrc2's moving pattern with a tone, 1920x1080 at 30 fps, made once.
source_file="$work/source-${minutes}min.mp4"
test_source "$source_file" $((minutes * 60)) 30 veryfast
echo "source: $(ffprobe -v error -select_streams v -show_entries stream=codec_name,width,height,r_frame_rate \
  -of csv=p=0 "$source_file"), $minutes minutes, $(($(stat -c %s "$source_file") / 1000000)) MB"

rounds="${ROUNDS:-3}"
qmburn="$work/install/bin/qmburn"
cat "$source_file" > /dev/null  # the same warm page cache for every contestant
declare -A made_of=()
for _ in $(seq "$rounds"); do
  contest ffmpeg-vcd "$work/ffmpeg-vcd" ffmpeg -v error -y -i "$source_file" -target pal-vcd vcd.mpg
  made_of[ffmpeg-vcd]=$(stat -c %s "$work/ffmpeg-vcd/vcd.mpg")
  contest qmburn-vcd "$work/qmburn-vcd" "$qmburn" vcd --quiet --standard pal --image vcd.cue "$source_file"
  made_of[qmburn-vcd]=$(stat -c %s "$work/qmburn-vcd/vcd.bin")
  contest ffmpeg-svcd "$work/ffmpeg-svcd" ffmpeg -v error -y -i "$source_file" -target pal-svcd svcd.mpg
  made_of[ffmpeg-svcd]=$(stat -c %s "$work/ffmpeg-svcd/svcd.mpg")
  contest qmburn-svcd "$work/qmburn-svcd" "$qmburn" vcd --quiet --svcd --standard pal --image svcd.cue "$source_file"
  made_of[qmburn-svcd]=$(stat -c %s "$work/qmburn-svcd/svcd.bin")
done
rm -rf "$work/ffmpeg-vcd" "$work/qmburn-vcd" "$work/ffmpeg-svcd" "$work/qmburn-svcd"

printf "\n%-40s %8s %13s %8s %8s %13s %10s %12s\n" "median of $rounds runs" "seconds" "range" "CPU s" \
  "peak MB" "peak disk MB" "output MB" "run folder MB"
row() {
  printf "%-40s %8.2f %13s %8.2f %8s %13s %10s %12s\n" "$1" "$(median_seconds "$2")" "$(spread "$2")" \
    "$(median_cpu_seconds "$2")" "$(mb "$(peak_memory_kb "$2")")" "$(mb "$(peak_disk_kb "$2")")" \
    "$(mb $((made_of[$2] / 1024)))" "$(mb "$(peak_working_kb "$2")")"
}
row "ffmpeg -target pal-vcd (stream file)" ffmpeg-vcd
row "qmburn vcd --image (convert+record)" qmburn-vcd
row "ffmpeg -target pal-svcd (stream file)" ffmpeg-svcd
row "qmburn vcd --svcd --image (convert+record)" qmburn-svcd
for disc in vcd svcd; do
  printf "\n%s: qmburn / ffmpeg wall %s (fastest runs %s; target: at most 1.05), CPU %s; peak disk %s MB a minute of video, of it" \
    "$disc" "$(ratio "$(median_seconds qmburn-$disc)" "$(median_seconds ffmpeg-$disc)")" \
    "$(ratio "$(best_seconds qmburn-$disc)" "$(best_seconds ffmpeg-$disc)")" \
    "$(ratio "$(median_cpu_seconds qmburn-$disc)" "$(median_cpu_seconds ffmpeg-$disc)")" \
    "$(mb "$(($(peak_disk_kb qmburn-$disc) / minutes))")"
  printf " the run folder's %s MB (beside the image)\n" \
    "$(mb "$(($(peak_working_kb qmburn-$disc) / minutes))")"
done
