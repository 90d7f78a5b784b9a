# Sourced by the recording benchmarks: runs each contestant several times, interleaved, and
# reports the median time with the largest memory and disk figures. Expects $work.

# measure FOLDER COMMAND...: runs COMMAND in FOLDER, made afresh, with the temporary folder
# inside it so that working files count; prints "seconds peak-KB peak-disk-KB cpu-seconds
# peak-working-KB". The disk figure is the most FOLDER held while COMMAND ran (sampled every
# 20 ms) or when it ended (blocks are allocated only once written back, and a sample may miss
# the last moment); the working figure the most of it that was in the temporary folder. CPU is
# user and system time together, of COMMAND and every thread and child it ran.
measure() {
  local folder="$1"
  shift
  rm -rf "$folder"
  mkdir -p "$folder/tmp"
  local log="$work/time.log" peak=0 working=0 used
  sync
  (cd "$folder" && TMPDIR="$folder/tmp" exec /usr/bin/time -f "%e %M %U %S" -o "$log" "$@" >/dev/null 2>"$work/stderr.log") &
  local pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    used=$(du -sk "$folder" 2>/dev/null | cut -f1 || true)  # files may vanish under du
    [ "${used:-0}" -gt "$peak" ] && peak=$used
    used=$(du -sk "$folder/tmp" 2>/dev/null | cut -f1 || true)
    [ "${used:-0}" -gt "$working" ] && working=$used
    sleep 0.02
  done
  wait "$pid" || { cat "$work/stderr.log" >&2; exit 1; }
  sync
  used=$(du -sk "$folder" | cut -f1)
  [ "$used" -gt "$peak" ] && peak=$used
  local seconds kb user system
  read -r seconds kb user system < "$log"
  echo "$seconds $kb $peak $(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", u + s }') $working"
}

# contest NAME FOLDER COMMAND...: one round of a contestant; its figures are kept under NAME
# and FOLDER stays for the caller to inspect until the next round.
declare -A seconds_of=() memory_of=() disk_of=() cpu_of=() working_of=()
contest() {
  local name="$1"
  shift
  local s kb disk cpu working
  read -r s kb disk cpu working < <(measure "$@")
  seconds_of[$name]+="$s "
  cpu_of[$name]+="$cpu "
  [ "$kb" -gt "${memory_of[$name]:-0}" ] && memory_of[$name]=$kb
  [ "$disk" -gt "${disk_of[$name]:-0}" ] && disk_of[$name]=$disk
  [ "$working" -gt "${working_of[$name]:-0}" ] && working_of[$name]=$working
  return 0
}

# The median of NAME's times, its largest peak memory (KB) and its largest peak disk (KB).
median_of() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{ t[NR] = $1 } END { print (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }'; }
median_seconds() { median_of "${seconds_of[$1]}"; }
median_cpu_seconds() { median_of "${cpu_of[$1]}"; }
# The fastest of NAME's times: on a shared machine, the run least slowed by others' work.
best_seconds() { tr ' ' '\n' <<<"${seconds_of[$1]}" | grep . | sort -g | head -1; }
peak_memory_kb() { echo "${memory_of[$1]}"; }
peak_disk_kb() { echo "${disk_of[$1]}"; }
peak_working_kb() { echo "${working_of[$1]}"; }
spread() { tr ' ' '\n' <<<"${seconds_of[$1]}" | grep . | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.2f-%.2f", lo, hi }'; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# test_source FILE SECONDS RATE PRESET: FILE, when it is not there yet, made as a 1080p H.264
# video of testsrc2's moving pattern at RATE frames a second with a 440 Hz tone in AAC, by
# x264's PRESET; written aside and renamed, so that a stopped run leaves no part of it.
test_source() {
  local file="$1" seconds="$2" rate="$3" preset="$4" making
  [ -f "$file" ] && return 0
  echo "encoding a $((seconds / 60))-minute 1080p source (once)..."
  making="$(mktemp "${file%.mp4}.making.XXXXXX.mp4")"
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=$rate:duration=$seconds" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$seconds" \
    -c:v libx264 -preset "$preset" -pix_fmt yuv420p -c:a aac -b:a 128k -f mp4 "$making"
  mv "$making" "$file"
}
