#!/usr/bin/env bash
# The virtual recorder judged by burning programs nobody here wrote: each row records with
# a Debian burning program through `qmvr run`, then checks what the disc holds with other
# tools (and reading it back through the drive) and byte for byte against the source; raw CD sectors are checked (sync, header,
# EDC, P/Q parity) by check_image.py, which does not use the recorder's encoder.
#
#   run-table.sh QMVR [ROW...]     rows by name; all of them when none is named
#   run-table.sh --list            the rows' names, one a line (ctest makes one test of each)
#
# Exits 0 when every row passed, 1 when one failed, 77 when a program is missing. Each run
# has a folder of its own (also its TMPDIR, where `qmvr run` puts its drive's socket), so
# runs of different rows go on side by side.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
check="python3 $here/check_image.py"

# ---- fixtures, made once ----------------------------------------------------------------
fixtures() {
  mkdir -p "$work/src1/dir" "$work/src2"
  head -c 2500000 /dev/urandom >"$work/src1/random.bin"
  seq 1 20000 >"$work/src1/dir/numbers.txt"
  echo "second session" >"$work/src2/later.txt"
  genisoimage -quiet -R -J -V TABLE -o "$work/data.iso" "$work/src1" &&
    ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=440:duration=4" -ar 44100 -ac 2 -c:a pcm_s16le \
      "$work/a1.wav" &&
    ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=660:duration=5.01" -ar 44100 -ac 2 -c:a pcm_s16le \
      "$work/a2.wav" &&
    ffmpeg -loglevel error -y -f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i "sine=frequency=440" -t 3 \
      -target pal-vcd "$work/v.mpg" &&
    (cd "$work" && vcdimager -t vcd2 -c v.cue -b v.bin v.mpg >/dev/null)
}

# ---- helpers ----------------------------------------------------------------------------
# A new disc of a medium in the row's folder; `run` records on it.
disc=""
new_disc() {
  disc="$row_dir/$1.qmvr"
  "$qmvr" new --media "$1" "$disc"
}
run() { "$qmvr" run "$disc" -- "$@" >>"$log" 2>&1; }
info() { "$qmvr" info "$disc"; }
expect_info() {
  if ! info | grep -q -- "$1"; then
    echo "disc: expected '$1' in:" >>"$log"
    info >>"$log"
    return 1
  fi
}
iso_blocks() { echo $(($(stat -c %s "$work/data.iso") / 2048)); }
# The CD exported; its data track 1 equals data.iso and every sector of it is valid.
check_cd_data() {
  "$qmvr" export "$disc" "$row_dir/out.cue" &&
    $check mode1 "$row_dir/out.bin" 0 "$work/data.iso" &&
    $check sectors "$row_dir/out.bin" 0 "$(iso_blocks)"
}
# The DVD exported as an .iso starts with data.iso.
check_dvd_data() {
  "$qmvr" export "$disc" "$row_dir/out.iso" &&
    cmp -n "$(stat -c %s "$work/data.iso")" "$work/data.iso" "$row_dir/out.iso"
}
# Every file of each source folder is on the disc as it is in the source, read by xorriso
# through the drive.
check_files_by_xorriso() {
  run xorriso -indev /dev/sr0 -osirrox on -extract / "$row_dir/extracted" || return 1
  local source file
  for source in "$@"; do
    while IFS= read -r file; do
      cmp "$source/$file" "$row_dir/extracted/$file" >>"$log" 2>&1 || return 1
    done < <(cd "$source" && find . -type f)
  done
}

# ---- the rows ---------------------------------------------------------------------------
row_cd_r_wodim_tao() {
  new_disc cd-r && run wodim dev=/dev/sr0 gracetime=0 -tao "$work/data.iso" &&
    expect_info "cd-r, complete" && check_cd_data
}

row_cd_r_wodim_dao() {
  new_disc cd-r && run wodim dev=/dev/sr0 gracetime=0 -dao "$work/data.iso" &&
    expect_info "cd-r, complete" && check_cd_data
}

row_cd_r_cdrskin_default() {
  new_disc cd-r && run cdrskin dev=/dev/sr0 gracetime=0 "$work/data.iso" &&
    expect_info "cd-r, complete" && check_cd_data
}

row_vcd_cdrdao() {
  new_disc cd-r && (cd "$work" && "$qmvr" run "$disc" -- cdrdao write -n --device /dev/sr0 v.cue >>"$log" 2>&1) &&
    "$qmvr" export "$disc" "$row_dir/out.cue" &&
    cmp "$work/v.bin" "$row_dir/out.bin" &&
    diff <(tail -n +2 "$work/v.cue" | tr -d '\r') <(tail -n +2 "$row_dir/out.cue") >>"$log" &&
    $check sectors "$row_dir/out.bin" 0 "$(($(stat -c %s "$work/v.bin") / 2352))" &&
    vcd-info --no-banner -c "$row_dir/out.cue" >"$row_dir/ours.txt" 2>&1 &&
    vcd-info --no-banner -c "$work/v.cue" >"$row_dir/theirs.txt" 2>&1 &&
    diff <(grep -v "^Source:" "$row_dir/theirs.txt") <(grep -v "^Source:" "$row_dir/ours.txt") >>"$log" &&
    mkdir -p "$row_dir/rip" && (cd "$row_dir/rip" && vcdxrip -c ../out.cue >>"$log" 2>&1) &&
    cmp "$work/v.mpg" "$row_dir/rip/avseq01.mpg" &&
    (cd "$row_dir" && "$qmvr" run "$disc" -- cdrdao read-cd --device /dev/sr0 --read-raw --datafile read.bin read.toc \
      >>"$log" 2>&1) &&
    cmp "$work/v.bin" "$row_dir/read.bin"
}

row_audio_wodim() {
  new_disc cd-r && run wodim dev=/dev/sr0 gracetime=0 -pad -audio "$work/a1.wav" "$work/a2.wav" &&
    expect_info "track 2" && "$qmvr" export "$disc" "$row_dir/out.cue" &&
    grep -q "TRACK 01 AUDIO" "$row_dir/out.cue" &&
    $check audio "$row_dir/out.bin" "$row_dir/out.cue" "$work/a1.wav" "$work/a2.wav"
}

row_two_xorriso_sessions() {
  new_disc cd-r && run xorriso -outdev /dev/sr0 -map "$work/src1" /src1 -- &&
    run xorriso -dev /dev/sr0 -map "$work/src2" /src2 -- &&
    expect_info "session 2 closed" &&
    run xorriso -indev /dev/sr0 -osirrox on -extract /src1 "$row_dir/src1" -extract /src2 "$row_dir/src2" &&
    diff -r "$work/src1" "$row_dir/src1" >>"$log" && diff -r "$work/src2" "$row_dir/src2" >>"$log" &&
    "$qmvr" export "$disc" "$row_dir/out.cue" &&
    $check sectors "$row_dir/out.bin" 0 "$(iso_blocks)"
}

row_cd_rw_blank_fast() {
  new_disc cd-rw && run wodim dev=/dev/sr0 gracetime=0 -tao "$work/data.iso" && expect_info "complete" &&
    run wodim dev=/dev/sr0 gracetime=0 blank=fast && expect_info "cd-rw, blank" &&
    run cdrskin dev=/dev/sr0 gracetime=0 "$work/data.iso" && expect_info "complete" && check_cd_data
}

row_dummy_leaves_blank() {
  new_disc cd-r && run wodim dev=/dev/sr0 gracetime=0 -dummy -tao "$work/data.iso" &&
    run wodim dev=/dev/sr0 gracetime=0 -dummy -dao "$work/data.iso" &&
    run cdrskin dev=/dev/sr0 gracetime=0 -dummy "$work/data.iso" &&
    expect_info "cd-r, blank"
}

row_dvd_plus_rw_growisofs() {
  new_disc dvd+rw && run growisofs -Z /dev/sr0="$work/data.iso" && expect_info "dvd+rw, complete" &&
    check_dvd_data && run growisofs -M /dev/sr0 -R -J "$work/src2" &&
    check_files_by_xorriso "$work/src1" "$work/src2"
}

row_dvd_r_cdrskin_dao() {
  new_disc dvd-r && run cdrskin dev=/dev/sr0 gracetime=0 "$work/data.iso" && expect_info "dvd-r, complete" &&
    check_dvd_data && check_files_by_xorriso "$work/src1" &&
    "$qmvr" run "$disc" -- dvd+rw-mediainfo /dev/sr0 >"$row_dir/info.txt" 2>&1 &&
    grep -q "Mounted Media: *11h, DVD-R Sequential" "$row_dir/info.txt" &&
    grep -q "Disc status: *complete" "$row_dir/info.txt"
}

row_dvd_rw_restricted_overwrite() {
  new_disc dvd-rw && run cdrskin dev=/dev/sr0 gracetime=0 blank=format_overwrite && expect_info "dvd-rw-ro" &&
    run growisofs -Z /dev/sr0="$work/data.iso" && check_dvd_data && check_files_by_xorriso "$work/src1"
}

# Disc-at-once: growisofs reserves the track and its last WRITE carries a buffer longer
# than the blocks it asks for; the disc reads back equal to the image, through the drive too.
growisofs_dao() {
  new_disc "$1" && run growisofs -use-the-force-luke=dao -Z /dev/sr0="$work/data.iso" &&
    expect_info "$1, complete" && check_dvd_data &&
    "$qmvr" run "$disc" -- dd if=/dev/sr0 of="$row_dir/read.iso" bs=2048 count="$(iso_blocks)" >>"$log" 2>&1 &&
    cmp "$work/data.iso" "$row_dir/read.iso"
}
row_dvd_r_growisofs_dao() { growisofs_dao dvd-r; }
row_dvd_rw_growisofs_dao() { growisofs_dao dvd-rw; }

row_readings_agree() {
  new_disc dvd+r && "$qmvr" run "$disc" -- dvd+rw-mediainfo /dev/sr0 >"$row_dir/dvd.txt" 2>&1 &&
    grep -q "Mounted Media: *1Bh, DVD+R" "$row_dir/dvd.txt" && grep -q "Disc status: *blank" "$row_dir/dvd.txt" &&
    grep -q "Free Blocks: *2295104\*2KB" "$row_dir/dvd.txt" &&
    new_disc cd-rw && "$qmvr" run "$disc" -- cdrskin -atip dev=/dev/sr0 >"$row_dir/cd.txt" 2>&1 &&
    grep -q "Is erasable" "$row_dir/cd.txt" && grep -q "ATIP start of lead out: 359849" "$row_dir/cd.txt" &&
    new_disc cd-r && "$qmvr" run "$disc" -- cdrskin -atip dev=/dev/sr0 >"$row_dir/cdr.txt" 2>&1 &&
    grep -q "Is not erasable" "$row_dir/cdr.txt"
}

rows=(cd_r_wodim_tao cd_r_wodim_dao cd_r_cdrskin_default vcd_cdrdao audio_wodim two_xorriso_sessions
      cd_rw_blank_fast dummy_leaves_blank dvd_plus_rw_growisofs dvd_r_cdrskin_dao dvd_rw_restricted_overwrite
      readings_agree dvd_r_growisofs_dao dvd_rw_growisofs_dao)
programs=(wodim cdrskin xorriso growisofs dvd+rw-mediainfo dvd+rw-format cdrdao genisoimage vcdimager vcd-info
          vcdxrip ffmpeg python3)

# Runs the rows named (all of `rows` when none is), each in a folder of its own; the
# readers' table (read-table.sh) sources this file and runs its own rows the same way.
table_main() {
  if [ "${1:-}" = --list ]; then
    printf '%s\n' "${rows[@]}"
    exit 0
  fi

  qmvr=$(realpath "$1")
  shift
  [ $# -gt 0 ] && rows=("$@")
  for row in "${rows[@]}"; do
    if ! declare -F "row_$row" >/dev/null; then
      echo "FAIL: no row $row"
      exit 1
    fi
  done

  for program in "${programs[@]}"; do
    if ! command -v "$program" >/dev/null; then
      echo "SKIP: $program is not installed"
      exit 77
    fi
  done

  work=$(mktemp -d "${TMPDIR:-/tmp}/qm-burners-XXXXXX")
  trap 'rm -rf "$work"' EXIT
  log="$work/log"
  mkdir "$work/tmp"
  export TMPDIR="$work/tmp"

  if ! fixtures >"$log" 2>&1; then
    cat "$log"
    echo "FAIL: the fixtures could not be made"
    exit 1
  fi
  failed=0
  for row in "${rows[@]}"; do
    row_dir="$work/$row"
    mkdir -p "$row_dir"
    : >"$log"
    if "row_$row" >>"$log" 2>&1; then
      echo "PASS $row"
    else
      echo "FAIL $row"
      sed 's/^/    /' "$log" | tail -40
      failed=1
    fi
    rm -rf "$row_dir"
  done
  exit $failed
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  table_main "$@"
fi
