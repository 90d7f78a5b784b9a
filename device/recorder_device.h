// RecorderDevice (class 0x028ADF15): the MMC command set of a CD or DVD recorder, in four
// class levels. Operations in slot order; each level's table extends its base's.
#ifndef QM_DEVICE_RECORDER_DEVICE_H
#define QM_DEVICE_RECORDER_DEVICE_H

#include <cstdint>

#include "device/drive_info.h"
#include "package/component.h"

namespace qm {

// The complete table of 34 slots. The implementation spreads it over RecorderBase,
// CdRecorderBase, DvdRecorderBase and RecorderDevice.
class RecorderInterface : public ComponentBase {
 public:
  // slots 0–3: ComponentBase
  virtual bool QM_CALL DiagnosticProbe() = 0;                                           // 4
  virtual bool QM_CALL ProbeDrive() = 0;                                                // 5
  virtual bool QM_CALL CloseSession(bool allowNextSession) = 0;                         // 6
  virtual bool QM_CALL SetSpeed(std::uint32_t kbPerSecond, bool forWriting) = 0;        // 7
  virtual bool QM_CALL SelectDrive(std::uint32_t letter) = 0;                           // 8
  virtual bool QM_CALL ReadToc(std::uint8_t* buffer, std::uint32_t length, std::uint32_t format) = 0;  // 9
  virtual bool QM_CALL ReadCdRaw(std::uint32_t block, std::uint32_t count, std::uint8_t* buffer) = 0;  // 10
  virtual bool QM_CALL WriteBlocks(std::uint32_t block, std::uint32_t count, const std::uint8_t* buffer,
                                   std::uint32_t blockSize) = 0;                        // 11
  virtual std::uint32_t QM_CALL GetDriveLetters(std::uint8_t* out) = 0;                 // 12
  virtual bool QM_CALL SynchronizeCache() = 0;                                          // 13
  virtual bool QM_CALL GetDriveInfo(std::uint32_t letter, DriveInfo* info) = 0;         // 14
  virtual bool QM_CALL Inquiry(std::uint8_t* buffer) = 0;                               // 15
  virtual bool QM_CALL TestUnitReady() = 0;                                             // 16
  virtual bool QM_CALL Blank(bool minimal) = 0;                                         // 17
  virtual std::uint32_t QM_CALL GetMediaType() = 0;                                     // 18
  virtual bool QM_CALL FormatUnit() = 0;                                                // 19
  virtual bool QM_CALL ReserveTrack(std::uint32_t blocks) = 0;                          // 20
  virtual bool QM_CALL ReadBlocks(std::uint32_t block, std::uint32_t count, std::uint8_t* buffer,
                                  std::uint32_t blockSize) = 0;                         // 21
  virtual bool QM_CALL ReadTrackInfo(std::uint8_t* buffer, std::uint32_t track) = 0;    // 22
  virtual bool QM_CALL CloseTrack() = 0;                                                // 23
  virtual bool QM_CALL SetWriteParameters(std::uint32_t dataBlockType, std::uint32_t trackMode,
                                          std::uint32_t writeType, std::uint32_t testWrite,
                                          std::uint32_t underrunProtection) = 0;        // 24
  virtual std::int32_t QM_CALL GetBufferBytesInUse() = 0;                               // 25
  virtual std::int32_t QM_CALL GetBufferBytesFree() = 0;                                // 26
  virtual std::uint32_t QM_CALL GetDvdMediaType() = 0;                                  // 27
  virtual bool QM_CALL SendDvdTimestamp() = 0;                                          // 28
  virtual bool QM_CALL SendOpc() = 0;                                                   // 29
  virtual bool QM_CALL ReadWriteParameters(std::uint8_t* buffer) = 0;                   // 30
  virtual bool QM_CALL ReadDvdStructure(std::uint32_t format, std::uint32_t length, std::uint8_t* buffer) = 0;  // 31
  virtual std::uint8_t* QM_CALL ReadPhysicalFormat() = 0;                               // 32
  virtual bool QM_CALL Unsupported() = 0;                                               // 33

 protected:
  ~RecorderInterface() = default;
};

}  // namespace qm

#endif
