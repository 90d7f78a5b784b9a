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

# The source: H.264 1080p at 25 fps with AAC sound, made once (ultrafast, so that making it
# costs little; testsrc2 moves, so that the encoders have work to do).
seconds=$((minutes * 60))
source_file="$work/source-${minutes}min.mp4"
if [ ! -f "$source_file" ]; then
  echo "encoding a ${minutes}-minute 1080p source..."
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=$seconds" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$seconds" \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac "$source_file.part"
  mv "$source_file.part" "$source_file"
fi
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

# measure FOLDER COMMAND...: runs COMMAND in FOLDER, made afresh, with the temporary folder
# inside it so that working files count; prints "wall-seconds cpu-seconds peak-KB
# peak-disk-KB". The disk figure is the most FOLDER held while COMMAND ran (sampled every
# 50 ms) or when it ended.
measure() {
  local folder="$1"
  shift
  rm -rf "$folder"
  mkdir -p "$folder/tmp"
  local log="$work/time.log" peak=0 used
  sync
  (cd "$folder" && TMPDIR="$folder/tmp" exec /usr/bin/time -f "%e %U %S %M" -o "$log" "$@" >/dev/null 2>"$work/stderr.log") &
  local pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    used=$(du -sk "$folder" 2>/dev/null | cut -f1 || true)  # files may vanish under du
    [ "${used:-0}" -gt "$peak" ] && peak=$used
    sleep 0.05
  done
  wait "$pid" || { cat "$work/stderr.log" >&2; exit 1; }
  sync
  used=$(du -sk "$folder" | cut -f1)
  [ "$used" -gt "$peak" ] && peak=$used
  read -r wall user system kb < "$log"
  echo "$wall $(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }') $kb $peak"
}

declare -A wall_of=() cpu_of=() memory_of=() disk_of=() image_of=()
contest() {
  local name="$1" image="$2"
  shift 2
  local wall cpu kb disk
  read -r wall cpu kb disk < <(measure "$@")
  wall_of[$name]+="$wall "
  cpu_of[$name]+="$cpu "
  [ "$kb" -gt "${memory_of[$name]:-0}" ] && memory_of[$name]=$kb
  [ "$disk" -gt "${disk_of[$name]:-0}" ] && disk_of[$name]=$disk
  image_of[$name]=$(( $(stat -c %s "$1/$image") / 1024 ))
  return 0
}
median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{ t[NR] = $1 } END { print (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

rounds="${ROUNDS:-1}"
cat "$source_file" > /dev/null  # the same warm page cache for both
for _ in $(seq "$rounds"); do
  contest chain chain.iso "$work/chain" sh "$work/chain.sh"
  contest ours ours.iso "$work/ours" "$work/install/bin/qmburn" dvd --quiet --label BENCH --image ours.iso "$source_file"
done
lsdvd "$work/ours/ours.iso" 2>/dev/null | grep '^Title' || true
rm -rf "$work/chain" "$work/ours"

printf "\n%-44s %8s %8s %9s %13s %10s\n" "median of $rounds run(s), ${minutes} min 1080p" "wall s" "CPU s" "peak MB" "peak disk MB" "image MB"
row() {
  printf "%-44s %8.1f %8.1f %9s %13s %10s\n" "$1" "$(median "${wall_of[$2]}")" "$(median "${cpu_of[$2]}")" \
    "$(mb "${memory_of[$2]}")" "$(mb "${disk_of[$2]}")" "$(mb "${image_of[$2]}")"
}
row "ffmpeg -target pal-dvd + dvdauthor + qmburn" chain
row "qmburn dvd SOURCE --image" ours
printf "\nqmburn / chain (wall): %s   (CPU): %s   peak disk / image: qmburn %s, chain %s\n" \
  "$(ratio "$(median "${wall_of[ours]}")" "$(median "${wall_of[chain]}")")" \
  "$(ratio "$(median "${cpu_of[ours]}")" "$(median "${cpu_of[chain]}")")" \
  "$(ratio "${disk_of[ours]}" "${image_of[ours]}")" "$(ratio "${disk_of[chain]}" "${image_of[chain]}")"
echo "(goal: qmburn at most 1.0x the chain's wall time; peak disk at most the image plus the authored VOBs)"
