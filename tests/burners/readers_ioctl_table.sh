#!/usr/bin/env bash
# Readers of a disc nobody here wrote, run through `qmvr run` against /dev/sr0 as they run
# against a real drive: they reach it through the CD-ROM and DVD ioctls of the block device,
# through stdio and by other names than /dev/sr0. Each row records a disc with our own qmburn
# or with a burner (cdrdao, wodim, growisofs, xorriso), reads it through the drive, and
# compares with what the same reader (or another tool) makes of the image the disc was
# recorded from, or of the disc's exported image.
#
#   readers_ioctl_table.sh QMVR QMBURN [ROW...]   rows by name; all of them when none is named
#   readers_ioctl_table.sh --list                 the rows' names, one a line
#
# Exits 0 when every row passed, 1 when one failed, 77 when a program is missing. Each run has
# a folder of its own (also its TMPDIR), so that runs of different rows go on side by side.
set -uo pipefail

# The burners' table's runner (table_main), with its checks; the fixtures and helpers below
# are this table's own and take the place of the burners'.
source "$(cd "$(dirname "$0")" && pwd)/run-table.sh"

# ---- fixtures, made once ----------------------------------------------------------------
fixtures() {
  mkdir -p "$work/src1" "$work/src2"
  head -c 1500000 /dev/urandom >"$work/src1/random.bin"
  echo "second session" >"$work/src2/later.txt"
  # A DVD is recorded in whole ECC blocks of 16 sectors: its image is padded to them so that the
  # disc holds the image exactly.
  genisoimage -quiet -R -J -V READERS -o "$work/data.iso" "$work/src1" &&
    cp "$work/data.iso" "$work/dvd.iso" && truncate -s %32768 "$work/dvd.iso" &&
    ffmpeg -loglevel error -y -f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i "sine=frequency=440" -t 3 \
      -target pal-vcd "$work/v.mpg" &&
    (cd "$work" && vcdimager -t vcd2 -c v.cue -b v.bin v.mpg >/dev/null) &&
    ffmpeg -loglevel error -y -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i "sine=frequency=440" -t 3 \
      -target pal-dvd "$work/d.vob" &&
    VIDEO_FORMAT=PAL dvdauthor -o "$work/dvd" -t "$work/d.vob" &&
    VIDEO_FORMAT=PAL dvdauthor -o "$work/dvd" -T
}

# ---- helpers ----------------------------------------------------------------------------
disc=""
new_disc() {
  disc="$row_dir/$1.qmvr"
  "$qmvr" new --media "$1" "$disc"
}
# A program run on the disc's drive; its output goes to the log and to $row_dir/out.txt.
run() { "$qmvr" run "$disc" -- "$@" >"$row_dir/out.txt" 2>&1; local s=$?; cat "$row_dir/out.txt" >>"$log"; return $s; }
# qmburn, behind the sanitizer's runtime when it was built with one.
qmburn_run() {
  local runtime
  runtime=$(ldd "$qmburn" | awk '/libasan/ {print $3}')
  if [ -n "$runtime" ]; then
    run sh -c "LD_PRELOAD=$runtime:\$LD_PRELOAD exec \"\$0\" \"\$@\"" "$qmburn" "$@"
  else
    run "$qmburn" "$@"
  fi
}
exported() { "$qmvr" export "$disc" "$row_dir/$1" >>"$log" 2>&1; }
expect() {
  if ! grep -q -- "$1" "$row_dir/out.txt"; then
    echo "expected '$1' in the output" >>"$log"
    return 1
  fi
}
same() {
  if ! cmp "$1" "$2" >>"$log" 2>&1; then
    echo "$1 and $2 differ" >>"$log"
    return 1
  fi
}

# The discs the rows read. Each image is what the reader's answers from the drive are
# compared with: the burner's own image where there is one, else the disc's export.
vcd_by_cdrdao() {
  new_disc cd-r && (cd "$work" && "$qmvr" run "$disc" -- cdrdao write -n --device /dev/sr0 v.cue >>"$log" 2>&1) &&
    image_cue="$work/v.cue"
}
vcd_by_qmburn() {
  new_disc cd-r && qmburn_run vcd --quiet --drive D "$work/v.mpg" && exported image.cue &&
    image_cue="$row_dir/image.cue"
}
data_cd_by_wodim() { new_disc cd-r && run wodim dev=/dev/sr0 gracetime=0 -dao "$work/data.iso"; }
# A data CD of two sessions, each with its own volume label.
two_session_cd_by_xorriso() {
  new_disc cd-r && run xorriso -dev /dev/sr0 -volid FIRST_SESSION -map "$work/src1" / -commit &&
    run xorriso -dev /dev/sr0 -volid LAST_SESSION -map "$work/src2" /later -commit
}
dvd_video_by_qmburn() { new_disc dvd+r && qmburn_run dvd --quiet --drive D "$work/dvd/VIDEO_TS"; }
dvd_video_by_growisofs() { new_disc dvd-r && run growisofs -dvd-compat -Z /dev/sr0 -dvd-video -V DVD_VIDEO "$work/dvd"; }
data_dvd_by_growisofs() { new_disc dvd+r && run growisofs -dvd-compat -Z /dev/sr0="$work/dvd.iso"; }

# A reader's report of the drive and of the image agree, past the lines that name the source
# (and with the driver's "data" where an image reader names the Mode 2 track's form).
# A reader's report of the drive and of the image agree, past the lines that name the source.
# Of a track list line the number, address and type are compared, the type as the Linux
# driver gives it ("data" where an image reader names the Mode 2 form "XA"); what libcdio
# derives from the TOC's control bits on Linux (Green?, Copy?) is not in an image.
reports_agree() {
  local side
  for side in image drive; do
    grep -v -e "^Source:" -e "^CD location" -e "^CD driver name" -e "access mode:" "$row_dir/$side.txt" |
      awk '/^ *[0-9]+: [0-9][0-9]:[0-9][0-9]:[0-9][0-9] / { if ($4 == "XA") $4 = "data"; print $1, $2, $3, $4; next }
           { print }' >"$row_dir/$side.cut"
  done
  diff "$row_dir/image.cut" "$row_dir/drive.cut" >>"$log"
}

# cd-info: the track list, lead-out and file system analysis the image gives; the drive also
# answers the catalogue number and the last session (the image driver cannot).
cd_info_agrees() {
  cd-info --no-header --no-device-info -c "$image_cue" 2>&1 |
    grep -v -e "^Media Catalog Number" -e "^Last CD Session LSN" >"$row_dir/image.txt" &&
    run cd-info --no-header --no-device-info /dev/sr0 && expect "Last CD Session LSN: 0" &&
    grep -v -e "^Media Catalog Number" -e "^Last CD Session LSN" "$row_dir/out.txt" >"$row_dir/drive.txt" &&
    reports_agree
}

vcd_info_agrees() {
  vcd-info --no-banner -c "$image_cue" >"$row_dir/image.txt" 2>&1 &&
    run vcd-info --no-banner -C /dev/sr0 && cp "$row_dir/out.txt" "$row_dir/drive.txt" && reports_agree
}

vcdxrip_rips() {
  mkdir -p "$row_dir/rip" && (cd "$row_dir/rip" && "$qmvr" run "$disc" -- vcdxrip -C /dev/sr0 >>"$log" 2>&1) &&
    same "$work/v.mpg" "$row_dir/rip/avseq01.mpg"
}

mplayer_plays_track_2() {
  run mplayer -vo null -ao null -cdrom-device /dev/sr0 vcd://2 && expect "Exiting... (End of file)"
}

mpv_plays_dvd() {
  run mpv --no-config --vo=null --ao=null --dvd-device=/dev/sr0 dvd:// && expect "Exiting... (End of file)"
}

lsdvd_lists() {
  run lsdvd /dev/sr0 && expect "Disc Title: DVD_VIDEO" && expect "Title: 01, Length: 00:00:03"
}

md5sum_equals_image() {
  local want
  want=$(md5sum <"$1" | cut -d' ' -f1)
  run md5sum /dev/sr0 && expect "^$want  /dev/sr0"
}

# ---- the rows ---------------------------------------------------------------------------
row_cd_info_cdrdao() { vcd_by_cdrdao && cd_info_agrees; }
row_cd_info_qmburn() { vcd_by_qmburn && cd_info_agrees; }
# Sectors of the data CD as READ CD gives them to cd-read's "any" mode (header, user data,
# EDC/ECC; 2352 bytes a block in its file): each header holds the block's address and Mode 1,
# each user data the image's block.
row_cd_read_wodim() {
  local blocks=$(($(stat -c %s "$work/data.iso") / 2048))
  data_cd_by_wodim && run cd-read -m any -s 0 -n $blocks -C/dev/sr0 -o "$row_dir/read.bin" &&
    python3 - "$row_dir/read.bin" "$work/data.iso" <<'EOF'
import sys
read, image = (open(name, "rb").read() for name in sys.argv[1:])
bcd = lambda v: (v // 10) << 4 | v % 10
for lba in range(len(image) // 2048):
    sector = read[lba * 2352:(lba + 1) * 2352]
    msf = lba + 150
    if sector[:4] != bytes([bcd(msf // 4500), bcd(msf // 75 % 60), bcd(msf % 75), 1]):
        sys.exit("block %d: header %s" % (lba, sector[:4].hex()))
    if sector[4:2052] != image[lba * 2048:(lba + 1) * 2048]:
        sys.exit("block %d differs from the image" % lba)
EOF
}
# Mode 2 Form 1 user data of track 1 (the ISO 9660 part of a Video-CD) as in the image.
row_cd_read_qmburn() {
  vcd_by_qmburn && run cd-read -m m2f1 -s 0 -n 150 -C/dev/sr0 -o "$row_dir/read.bin" &&
    python3 - "$row_dir/image.bin" "$row_dir/read.bin" <<'EOF'
import sys
image = open(sys.argv[1], "rb").read()
want = b"".join(image[i * 2352 + 24:i * 2352 + 24 + 2048] for i in range(150))
sys.exit(0 if open(sys.argv[2], "rb").read() == want else 1)
EOF
}
row_vcd_info_cdrdao() { vcd_by_cdrdao && vcd_info_agrees; }
row_vcd_info_qmburn() { vcd_by_qmburn && vcd_info_agrees; }
row_vcdxrip_cdrdao() { vcd_by_cdrdao && vcdxrip_rips; }
row_vcdxrip_qmburn() { vcd_by_qmburn && vcdxrip_rips; }
row_mplayer_vcd_cdrdao() { vcd_by_cdrdao && mplayer_plays_track_2; }
row_mplayer_vcd_qmburn() { vcd_by_qmburn && mplayer_plays_track_2; }
row_mpv_dvd_qmburn() { dvd_video_by_qmburn && mpv_plays_dvd; }
row_mpv_dvd_growisofs() { dvd_video_by_growisofs && mpv_plays_dvd; }
row_lsdvd_qmburn() { dvd_video_by_qmburn && lsdvd_lists; }
row_lsdvd_growisofs() { dvd_video_by_growisofs && lsdvd_lists; }
row_md5sum_cd_wodim() { data_cd_by_wodim && md5sum_equals_image "$work/data.iso"; }
row_md5sum_dvd_growisofs() { data_dvd_by_growisofs && md5sum_equals_image "$work/dvd.iso"; }
row_isoinfo_wodim() {
  isoinfo -d -i "$work/data.iso" >"$row_dir/image.txt" 2>&1 && data_cd_by_wodim && run isoinfo -d -i /dev/sr0 &&
    diff "$row_dir/image.txt" "$row_dir/out.txt" >>"$log"
}
# The DVD-Video's ISO 9660 and UDF bridge as the same readers find them in the exported image.
row_isoinfo_udfinfo_qmburn() {
  dvd_video_by_qmburn && exported image.iso && isoinfo -d -i "$row_dir/image.iso" >"$row_dir/image.txt" 2>&1 &&
    run isoinfo -d -i /dev/sr0 && diff "$row_dir/image.txt" "$row_dir/out.txt" >>"$log" &&
    udfinfo "$row_dir/image.iso" 2>&1 | grep -v "^filename=" >"$row_dir/image.txt" && run udfinfo /dev/sr0 &&
    expect "^label=DVD_VIDEO" && diff "$row_dir/image.txt" <(grep -v "^filename=" "$row_dir/out.txt") >>"$log"
}
# blkid, through its cache (kept in the row's folder, not the machine's) and by its low-level
# probe, names the file system of the last session, as on a real drive: libblkid takes the
# device for a whole CD-ROM by its entries in sysfs, then asks where the last session starts.
row_blkid_two_sessions_xorriso() {
  two_session_cd_by_xorriso &&
    run env BLKID_FILE="$row_dir/blkid.tab" blkid /dev/sr0 && expect 'LABEL="LAST_SESSION"' &&
    expect 'TYPE="iso9660"' && run blkid -p /dev/sr0 && expect 'LABEL="LAST_SESSION"' && expect 'USAGE="filesystem"'
}
row_udfinfo_growisofs() { dvd_video_by_growisofs && run udfinfo /dev/sr0 && expect "^label=DVD_VIDEO"; }

rows=(cd_info_cdrdao cd_info_qmburn cd_read_wodim cd_read_qmburn vcd_info_cdrdao vcd_info_qmburn vcdxrip_cdrdao
      vcdxrip_qmburn mplayer_vcd_cdrdao mplayer_vcd_qmburn mpv_dvd_qmburn mpv_dvd_growisofs lsdvd_qmburn
      lsdvd_growisofs md5sum_cd_wodim md5sum_dvd_growisofs isoinfo_wodim isoinfo_udfinfo_qmburn udfinfo_growisofs
      blkid_two_sessions_xorriso)
programs=(wodim xorriso growisofs cdrdao genisoimage vcdimager vcd-info vcdxrip cd-info cd-read ffmpeg dvdauthor
          mplayer mpv lsdvd isoinfo udfinfo blkid python3)

if [ "${1:-}" != --list ]; then
  qmburn=$(realpath "$2")
  set -- "$1" "${@:3}"
fi
table_main "$@"
