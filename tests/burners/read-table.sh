#!/usr/bin/env bash
# The readers' table beside the burners' (run-table.sh, whose fixtures, helpers and runner
# it shares): discs recorded through `qmvr run` by the burners and by our own qmburn, read
# back through the drive by programs nobody here wrote, and checked against what was
# recorded: audio rips against the WAVs, the pregaps and index points cdrdao finds against
# those it wrote, data read with readom against the image.
#
#   read-table.sh QMVR QMBURN [ROW...]   rows by name; all of them when none is named
#   read-table.sh --list                 the rows' names, one a line (ctest makes one test of each)
#
# Exits 0 when every row passed, 1 when one failed, 77 when a program is missing.
set -uo pipefail

source "$(cd "$(dirname "$0")" && pwd)/run-table.sh"

# A program's run through the drive in the row's folder, where it writes what it reads.
run_here() { (cd "$row_dir" && run "$@"); }

# Two audio tracks recorded track-at-once with wodim: a1.wav, then a2.wav after a 2-second
# pre-gap. A rip of a track holds its samples, then silence: its run-out and the next pre-gap.
audio_disc() {
  new_disc cd-r && run wodim dev=/dev/sr0 gracetime=0 -pad -audio "$work/a1.wav" "$work/a2.wav"
}

row_icedax_rips_the_wavs() {
  audio_disc && run_here icedax -D /dev/sr0 -B -q rip &&
    $check rip "$row_dir/rip_01.wav" "$work/a1.wav" && $check rip "$row_dir/rip_02.wav" "$work/a2.wav"
}

row_cdparanoia_rips_the_wavs() {
  audio_disc && run_here cdparanoia -d /dev/sr0 -B -q &&
    $check rip "$row_dir/track01.cdda.wav" "$work/a1.wav" && $check rip "$row_dir/track02.cdda.wav" "$work/a2.wav"
}

# cdrdao writes pregaps (one of silence, one of the file's own audio) and index points; its
# read-toc finds each where it was written (a pregap written as silence reads back as the
# track's START), and the exported cue sheet has the index points too.
row_cdrdao_read_toc_finds_pregaps_and_indexes() {
  cat >"$row_dir/write.toc" <<EOF
CD_DA
TRACK AUDIO
FILE "$work/a1.wav" 0
TRACK AUDIO
PREGAP 00:01:30
FILE "$work/a2.wav" 0
INDEX 00:02:00
INDEX 00:03:10
TRACK AUDIO
FILE "$work/a2.wav" 0
START 00:00:40
INDEX 00:02:00
EOF
  local expected="START 00:01:30
INDEX 00:02:00
INDEX 00:03:10
START 00:00:40
INDEX 00:02:00"
  new_disc cd-r && run cdrdao write -n --device /dev/sr0 "$row_dir/write.toc" &&
    run_here cdrdao read-toc --device /dev/sr0 "$row_dir/read.toc" &&
    diff <(echo "$expected") <(grep -E "^(START|INDEX) " "$row_dir/read.toc") >>"$log" &&
    "$qmvr" export "$disc" "$row_dir/out.cue" &&
    grep -A4 "TRACK 02 AUDIO" "$row_dir/out.cue" | grep -q "INDEX 03 00:08:40" &&
    grep -A4 "TRACK 03 AUDIO" "$row_dir/out.cue" | grep -q "INDEX 02 00:12:71"
}

# readom reads a data CD-R recorded by wodim, and the first track (ISO 9660, Form 1) of a
# Video-CD recorded by qmburn, as the images hold them.
row_readom_reads_what_was_recorded() {
  new_disc cd-r && run wodim dev=/dev/sr0 gracetime=0 -dao "$work/data.iso" &&
    run readom dev=/dev/sr0 f="$row_dir/read.iso" &&
    cmp -n "$(stat -c %s "$work/data.iso")" "$work/data.iso" "$row_dir/read.iso" >>"$log" &&
    (cd "$row_dir" && "$qmburn" vcd --image vcd.cue "$work/v.mpg" >>"$log" 2>&1) &&
    disc="$row_dir/vcd.qmvr" && run readom dev=/dev/sr0 sectors=0-150 f="$row_dir/vcd1.iso" &&
    $check form1 "$row_dir/vcd.bin" 0 "$row_dir/vcd1.iso"
}

# Rows of readers that open the drive through stdio or use the CD-ROM ioctls go here too:
# cd-info, cd-read, vcd-info -C and vcdxrip -C, mplayer vcd://, mpv dvd:// and lsdvd,
# md5sum /dev/sr0, blkid, isoinfo -i and udfinfo.
rows=(icedax_rips_the_wavs cdparanoia_rips_the_wavs cdrdao_read_toc_finds_pregaps_and_indexes
      readom_reads_what_was_recorded)
programs+=(icedax cdparanoia readom)

if [ "${1:-}" != --list ]; then
  qmburn=$(realpath "$2")
  set -- "$1" "${@:3}"
fi
table_main "$@"
