// VcdImageBuilder (class 0xFED4380D): builds the first track of a Video-CD or Super Video-CD
// (a 900-sector ISO 9660 file system with CD-XA extensions and the control files, written as
// an image file of 2048-byte sectors), places the MPEG tracks that follow it on the disc, and
// offers the per-sector services used while those tracks are written. A new object per
// create request; AddRef does nothing and Release destroys it. Operations in slot order.
//
// Calling order of a recording: SetImagePath; AddMpegFile once per MPEG file in playing
// order; BuildVcdImage or BuildSvcdImage; then OpenSource, SetSourceKind, ReadBlock,
// MakeXaSector and CloseSource while the tracks are written. SetSectorLimit, before the
// files are added, fits the track table to the blank's capacity.
//
// A track recorded from a stream, whose size is known only once it has ended, is given to
// the builder block by block as it is written (ScanStreamBlock) and placed when it ends
// (PlaceStreamedTrack); the image is then built after the last track, and records what the
// blocks showed as it records what a file's blocks show.
#ifndef QM_VCD_VCD_IMAGE_BUILDER_H
#define QM_VCD_VCD_IMAGE_BUILDER_H

#include <cstdint>
#include <cstdio>

#include "package/component_base.h"

namespace qm {

class VcdImageBuilder : public ComponentBase {
 public:
  // Longest path accepted (a 260-byte field with its terminator); longer ones are refused.
  static constexpr std::uint32_t kMaxPathLength = 259;
  static constexpr std::uint32_t kImageSectors = 900;
  static constexpr std::uint32_t kFirstTrackStart = 1052;
  static constexpr std::uint32_t kMaxTracks = 32;
  // Each next track starts this many sectors after the previous track's data would end
  // (its margins and trailing sectors, then the recorder's gap); no start passes the last.
  static constexpr std::uint32_t kTrackSpacing = 377;
  // The default last start: a disc of 74 minutes. SetSectorLimit sets another.
  static constexpr std::uint32_t kLastTrackStart = 332800;

  // Source kinds (SetSourceKind, ReadBlock).
  static constexpr std::uint32_t kPlainMpeg = 0;  // 2324-byte packs
  static constexpr std::uint32_t kRawSectors = 1; // 2352-byte raw Mode 2 sectors (".DAT")
  static constexpr std::uint32_t kIsoImage = 2;   // 2048-byte sectors (".ISO")

  // slots 0–3: ComponentBase (Init sets the source kind to plain MPEG)
  virtual bool QM_CALL NoOperation() = 0;  // 4: true
  // 5: stores the image file path and starts a new, empty track table (next start 1052).
  // False, with no path kept, when `path` is null or longer than kMaxPathLength.
  virtual bool QM_CALL SetImagePath(const char* path) = 0;
  // 6: adds the MPEG file as the next track: sectors = its size in 2324-byte units (2352-byte
  // units for a raw-sector ".DAT" file). Returns the track's start sector and the sectors in
  // *outSectors; 0 when the file cannot be read (0 sectors), the path is too long (0 sectors)
  // or the track is refused (the file's sectors) — nothing is then recorded. A partial last
  // unit is left out with a warning naming the file.
  virtual std::uint32_t QM_CALL AddMpegFile(const char* path, std::uint32_t* outSectors) = 0;
  // 7 and 8: write the Video-CD / Super Video-CD image at the image path. True when the
  // whole image was written; false after a failure (the file may then be incomplete).
  virtual bool QM_CALL BuildVcdImage() = 0;
  virtual bool QM_CALL BuildSvcdImage() = 0;
  // 9: 1 for an MPEG-1, 2 for an MPEG-2 stream of 2324-byte packs, 0 when the file cannot be
  // opened or its first 1024 whole blocks are not all packs of one form or empty blocks (no
  // pack at all; 2048-byte DVD packs; other bytes after a pack). Sets the source kind.
  virtual std::uint32_t QM_CALL DetectMpegKind(const char* path) = 0;
  // 10: reads one source unit by the source kind: 2324 bytes; for raw sectors the 2324 bytes
  // of one 2352-byte sector; for an ISO image `count` × 2048 bytes. Returns the bytes read
  // into `buffer`.
  virtual std::uint32_t QM_CALL ReadBlock(std::uint8_t* buffer, std::uint32_t count, std::FILE* file) = 0;
  // 11: last three letters of the path, any case: "DAT" → raw sectors, "ISO" → ISO image,
  // otherwise plain MPEG.
  virtual void QM_CALL SetSourceKind(const char* path) = 0;
  // 12: fills `out` (2332 bytes: CD-XA subheader and the 2324-byte `block`). False when the
  // block is not a valid pack (the sector is made all the same).
  virtual bool QM_CALL MakeXaSector(const std::uint8_t* block, std::uint32_t fileNumber, std::uint8_t* out) = 0;
  // 13: the file opened for binary reading, null on failure. 14: closes it (null is ignored).
  virtual std::FILE* QM_CALL OpenSource(const char* path) = 0;
  virtual void QM_CALL CloseSource(std::FILE* file) = 0;
  // 15: places a track of `sectors` sectors after the previous one (the first at 1052, each
  // next at start + sectors + 377). Returns its start; 0 when 32 tracks are recorded or the
  // next start would pass the sector limit (332,800 unless SetSectorLimit set another).
  virtual std::uint32_t QM_CALL AppendTrack(std::uint32_t sectors) = 0;
  // 16: the last sector a next track start may reach, for a blank that holds more or less
  // than 74 minutes (its capacity in blocks); 0 restores kLastTrackStart. It holds for the
  // tracks placed from now on, and outlives SetImagePath. Returns the limit now in force.
  virtual std::uint32_t QM_CALL SetSectorLimit(std::uint32_t sectors) = 0;
  // 17: the next 2324-byte block of the track being recorded from a stream, in order.
  virtual void QM_CALL ScanStreamBlock(const std::uint8_t* block) = 0;
  // 18: places the track whose blocks ScanStreamBlock was given since the last placement
  // (its sectors their count) as AppendTrack does, and keeps what they showed of its video
  // for the first track's tables. Returns its start; 0 as AppendTrack, or with no block.
  virtual std::uint32_t QM_CALL PlaceStreamedTrack() = 0;

 protected:
  ~VcdImageBuilder() = default;
};

}  // namespace qm

#endif
