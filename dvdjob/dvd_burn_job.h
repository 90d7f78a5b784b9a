// DvdBurnJob (class 0x03C30B69): records a DVD-Video from the files of a VIDEO_TS folder, or
// copies the disc's metadata image (the UDF and ISO 9660 structures, without the file data)
// to a path of the host's choosing, or both. Operations in slot order.
//
// Calling order: Setup; AddDiscFile for every directory and file (for a DVD-Video:
// "AUDIO_TS\", "VIDEO_TS\", then VIDEO_TS.IFO, .VOB, .BUP and each title set's IFO, VOBs and
// BUP); Burn. One job object serves one recording.
#ifndef QM_DVDJOB_DVD_BURN_JOB_H
#define QM_DVDJOB_DVD_BURN_JOB_H

#include <cstdint>

#include "package/component_base.h"

namespace qm {

// Progress: (percent, mode, text) → false cancels the job at this report. Mode 1 while the
// image file is written (and while its sectors go to the disc), 2 while file data goes to
// the disc (text: the source path).
using DvdProgress = bool(QM_CALL*)(std::int32_t percent, std::int32_t mode, const char* text);

// Setup's modes.
constexpr std::uint32_t kDvdCopyImage = 1;
constexpr std::uint32_t kDvdRecord = 2;
constexpr std::uint32_t kDvdCopyAndRecord = 3;

class DvdBurnJobInterface : public ComponentBase {
 public:
  // slots 0–3: ComponentBase (Init: true)
  // 4: a fixed image-copy run of a sample disc (drive I, copy to "D:\udf.udf"). True once
  // Setup succeeded.
  virtual bool QM_CALL SelfTest() = 0;
  // 5: adds the path on the disc (a path ending in a backslash adds directories only) with
  // its source to both file systems. False, adding nothing, when a path component or the
  // source path is longer than 259 bytes or the source is not a regular file.
  virtual bool QM_CALL AddDiscFile(const char* discPath, const char* sourcePath) = 0;
  // 6: the recorder, the progress callback, the options, the mode, the image copy path and
  // the volume label (both texts kept alive by the host). With recording, obtains the drive
  // manager and selects the drive; false when that fails.
  virtual bool QM_CALL Setup(std::uint8_t driveLetter, DvdProgress progress, bool testWrite, bool underrunProtection,
                             std::uint32_t mode, const char* imageCopyPath, const char* volumeLabel) = 0;
  // 7: builds the image, prepares the recorder by its medium, writes the image from sector 0
  // and each file's data at its sectors, and closes the disc (see KeepDiscOpen). A DVD-R,
  // sequential DVD-RW or DVD+R that holds data is refused ("Plese insert empty disk!") with
  // nothing written. A test write (Setup) on a medium that cannot simulate a recording
  // (DVD+R, DVD+RW, DVD-RW in restricted overwrite) is a dry run: the image and its copy are
  // made, every check is done, and nothing that writes, reserves, formats or closes is sent;
  // true when all of that succeeded. Cancelled by
  // the progress callback, or ended by a failed write, it sends no further write,
  // synchronises the recorder's cache, leaves the session open and returns false, without
  // a message; the disc holds what was written so far. The working image is removed
  // whatever the end; a copy is in place only once complete.
  virtual bool QM_CALL Burn() = 0;
  // 8: the ISO 9660 side into the image, then the image copy and the image sectors.
  virtual bool QM_CALL FinishImage() = 0;
  // 9 and 10: first data sector and end sector (one past the file's last sector on the disc)
  // of the entry of that name directly below the root; −1 when there is none.
  virtual std::int32_t QM_CALL GetFileStart(const char* name) = 0;
  virtual std::int32_t QM_CALL GetFileEnd(const char* name) = 0;
  // 11: builds the image as Burn would, touching no recorder, and returns the sectors the
  // disc needs (the volume; on a DVD-R, rounded up to whole ECC blocks); −1 when the files
  // are refused (with the message Burn would show).
  virtual std::int32_t QM_CALL LayOutImage() = 0;
  // 12: whether Burn leaves a disc that can be closed for players (a DVD+R) open for another
  // session; false, the default, finalizes it. A DVD-R or DVD-RW recorded into a reserved
  // track is closed by its recording either way; overwritable media have nothing to close.
  virtual void QM_CALL KeepDiscOpen(bool keepOpen) = 0;

 protected:
  ~DvdBurnJobInterface() = default;
};

}  // namespace qm

#endif
