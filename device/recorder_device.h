// RecorderDevice (class 0x028ADF15): the MMC command set of a CD or DVD recorder. Each
// operation builds one command (or a short sequence) in the object's request block and has
// the transport execute it on the selected drive. Operations in slot order; "boolean"
// results are true when the command completed.
#ifndef QM_DEVICE_RECORDER_DEVICE_H
#define QM_DEVICE_RECORDER_DEVICE_H

#include <cstdint>

#include "device/drive_info.h"
#include "package/component_base.h"

namespace qm {

constexpr std::uint32_t kInquiryLength = 96;
constexpr std::uint32_t kTrackInfoLength = 38;
constexpr std::uint32_t kWriteParametersLength = 113;  // buffer of ReadWriteParameters
constexpr std::uint32_t kPhysicalFormatLength = 2052;  // buffer of ReadPhysicalFormat

class RecorderInterface : public ComponentBase {
 public:
  // slots 0–3: ComponentBase
  virtual bool QM_CALL DiagnosticProbe() = 0;                                           // 4: always true
  virtual bool QM_CALL ProbeDrive() = 0;                                                // 5: an MMC drive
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
  virtual bool QM_CALL Inquiry(std::uint8_t* buffer) = 0;                               // 15: 96 bytes
  virtual bool QM_CALL TestUnitReady() = 0;                                             // 16: a medium is ready
  virtual bool QM_CALL Blank(bool minimal) = 0;                                         // 17
  virtual std::uint32_t QM_CALL GetMediaType() = 0;                                     // 18: profile, 255 unknown
  virtual bool QM_CALL FormatUnit() = 0;                                                // 19
  virtual bool QM_CALL ReserveTrack(std::uint32_t blocks) = 0;                          // 20
  virtual bool QM_CALL ReadBlocks(std::uint32_t block, std::uint32_t count, std::uint8_t* buffer,
                                  std::uint32_t blockSize) = 0;                         // 21
  virtual bool QM_CALL ReadTrackInfo(std::uint8_t* buffer, std::uint32_t track) = 0;    // 22: 38 bytes
  virtual bool QM_CALL CloseTrack() = 0;                                                // 23
  virtual bool QM_CALL SetWriteParameters(std::uint32_t dataBlockType, std::uint32_t trackMode,
                                          std::uint32_t writeType, std::uint32_t testWrite,
                                          std::uint32_t underrunProtection) = 0;        // 24
  virtual std::int32_t QM_CALL GetBufferBytesInUse() = 0;                               // 25: −1 on failure
  virtual std::int32_t QM_CALL GetBufferBytesFree() = 0;                                // 26: −1 on failure
  virtual std::uint32_t QM_CALL GetDvdMediaType() = 0;                                  // 27: 255 unknown
  virtual bool QM_CALL SendDvdTimestamp() = 0;                                          // 28
  virtual bool QM_CALL SendOpc() = 0;                                                   // 29
  // Fills bytes 8–112 of `buffer` (at least 113 bytes) with the write parameters page.
  // Always false; the buffer is unchanged when the drive does not answer.
  virtual bool QM_CALL ReadWriteParameters(std::uint8_t* buffer) = 0;                   // 30
  virtual bool QM_CALL ReadDvdStructure(std::uint32_t format, std::uint32_t length, std::uint8_t* buffer) = 0;  // 31
  // A new 2,052-byte buffer with the physical format information (layer 0), or null. The
  // caller owns it and frees it with std::free.
  virtual std::uint8_t* QM_CALL ReadPhysicalFormat() = 0;                               // 32
  virtual bool QM_CALL Unsupported() = 0;                                               // 33: always false
  // The sense key, additional sense code and qualifier (three bytes into `keyAscAscq`) with
  // which the drive refused the last command; false, leaving the bytes, when the last
  // command was not refused with sense data (it succeeded, or never reached the drive).
  virtual bool QM_CALL GetLastSense(std::uint8_t* keyAscAscq) = 0;                      // 34
  // The raw answers that the drive manager's medium model decodes (drives/medium_model.cpp).
  // Each is the command's boolean result; the answer stays in `buffer` as the drive sent it.
  // GET CONFIGURATION of the current profile (RT 2, the profile list feature): the current
  // profile in bytes 6–7 of the answer.
  virtual bool QM_CALL GetConfiguration(std::uint8_t* buffer, std::uint32_t length) = 0;     // 35
  virtual bool QM_CALL ReadDiscInformation(std::uint8_t* buffer, std::uint32_t length) = 0;  // 36
  virtual bool QM_CALL ReadFormatCapacities(std::uint8_t* buffer, std::uint32_t length) = 0; // 37
  // The raw answers that the drive manager's drive description decodes (drives/drive_model.cpp).
  // GET CONFIGURATION RT 0: every feature the drive has, from `startingFeature` on, each with
  // its current bit (the profile list, feature 0, names every profile the drive knows).
  virtual bool QM_CALL GetFeatures(std::uint32_t startingFeature, std::uint8_t* buffer, std::uint32_t length) = 0;  // 38
  // GET PERFORMANCE of `type` (0 performance, 3 write speed), asking for as many 16-byte
  // descriptors as fit behind the 8-byte header in `length`.
  virtual bool QM_CALL GetPerformance(std::uint32_t type, std::uint8_t* buffer, std::uint32_t length) = 0;  // 39
  // MODE SENSE(10) of the capabilities page 2Ah with its mode parameter header, `length`
  // bytes at most (its write speed descriptors follow byte 32 of the page).
  virtual bool QM_CALL ReadCapabilities(std::uint8_t* buffer, std::uint32_t length) = 0;    // 40

 protected:
  ~RecorderInterface() = default;
};

}  // namespace qm

#endif
