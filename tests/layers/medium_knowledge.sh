#!/usr/bin/env bash
# No folder above the drive manager's medium model knows media by their MMC answers: none
# switches on profile numbers (the media type constants, the media type and book type slots)
# or reads an answer of the drive (track and disc information, the table of contents, the
# DVD structures, the configuration and its features, the performance, the capabilities
# page, the format capacities, the write parameters page) to
# decode its bytes itself. They ask DescribeMedium (drives/medium.h) or, for what the drive
# itself can do, DescribeDrive (drives/drive_capabilities.h).
#   medium_knowledge.sh ROOT [FOLDER...]   (default folders: those above the model)
# Prints each offending line as FILE:LINE: TEXT and fails when there is one.
set -uo pipefail
root="$1"
shift
folders=("$@")
[ ${#folders[@]} -gt 0 ] || folders=(cdjob dvdjob udf vcd cli host)

# The profile numbers by name, and the slots that answer with one.
profiles='\bkMedia(CdRom|CdR|CdRw|DvdRom|DvdR|DvdRam|DvdRwRestricted|DvdRwSequential|DvdPlusRw|DvdPlusR|Unknown)\b'
profileSlots='(->|\.)(GetMediaType|GetDvdMediaType|GetDiscKind)[[:space:]]*\('
# The slots whose answers are MMC bytes, and the headers that name their offsets.
answerSlots='(->|\.)(ReadTrackInfo|ReadToc|ReadDvdStructure|ReadPhysicalFormat|ReadWriteParameters|GetConfiguration|ReadDiscInformation|ReadFormatCapacities|GetFeatures|GetPerformance|ReadCapabilities)[[:space:]]*\('
offsetHeaders='#include[[:space:]]+"(drives/mmc_answers\.h|device/mmc\.h|device/cdb\.h|device/media_profiles\.h)"'
# A track-information buffer by its size, a profile number compared or switched on.
answerBuffers='\bkTrackInfo(Length|Bytes)\b|\[[[:space:]]*38[[:space:]]*\]'
profileSwitch='\.profile[[:space:]]*[!=]=|switch[[:space:]]*\([^)]*\bprofile\b'

pattern="$profiles|$profileSlots|$answerSlots|$offsetHeaders|$answerBuffers|$profileSwitch"
found=0
for folder in "${folders[@]}"; do
  [ -d "$root/$folder" ] || continue
  while IFS= read -r hit; do
    echo "${hit#"$root"/}"
    found=$((found + 1))
  done < <(grep -rnE --include='*.cpp' --include='*.h' --include='*.c' "$pattern" "$root/$folder")
done
if [ "$found" -gt 0 ]; then
  echo "$found line(s) above the medium model decode MMC answers or switch on profiles; ask DescribeMedium or DescribeDrive"
  exit 1
fi
exit 0
