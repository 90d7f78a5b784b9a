// RecorderDevice (class 0x028ADF15): the MMC command set of a CD or DVD recorder. Each
// operation builds one command (or a short sequence) in the object's request block and has
// the transport execute it on the selected drive.
//
// The table is built up in four levels, each extending its base's table at the end:
//   RecorderBase      slots 0–29  identification, drive selection, BLANK, OPC
//   CdRecorderBase    slots 0–30  the CD command set
//   DvdRecorderBase   slots 0–32  the DVD command set
//   RecorderInterface slots 0–33  object lifetime, media classification, buffer capacity
// A level declares abstract the slots that a later level implements; the comment of such a
// slot names that level (Cd, Dvd, or Device for the device class). `RecorderInterface` is
// the complete 34-slot type that callers hold; the device class derives from it and gives
// slots 0–4, 18, 25, 26 and 33. Every level has its own destructor, run in chain by slot 0.
#ifndef QM_DEVICE_RECORDER_DEVICE_H
#define QM_DEVICE_RECORDER_DEVICE_H

#include <cstdint>

#include "device/cdb.h"
#include "device/drive_info.h"
#include "package/component.h"
#include "scsi/scsi_request.h"

namespace qm {

class ScsiTransport;

constexpr std::uint32_t kInquiryLength = 96;
constexpr std::uint32_t kTrackInfoLength = 38;
constexpr std::uint32_t kWriteParametersLength = 113;  // buffer of ReadWriteParameters
constexpr std::uint32_t kPhysicalFormatLength = 2052;  // buffer of ReadPhysicalFormat

class RecorderBase : public ComponentBase {
 public:
  // slots 0–3: ComponentBase (Device)
  virtual bool QM_CALL DiagnosticProbe() = 0;                                           // 4 Device
  virtual bool QM_CALL ProbeDrive();                                                    // 5
  virtual bool QM_CALL CloseSession(bool allowNextSession) = 0;                         // 6 Cd
  virtual bool QM_CALL SetSpeed(std::uint32_t kbPerSecond, bool forWriting) = 0;        // 7 Cd
  virtual bool QM_CALL SelectDrive(std::uint32_t letter);                               // 8
  virtual bool QM_CALL ReadToc(std::uint8_t* buffer, std::uint32_t length, std::uint32_t format) = 0;  // 9 Cd
  virtual bool QM_CALL ReadCdRaw(std::uint32_t block, std::uint32_t count, std::uint8_t* buffer) = 0;  // 10 Cd
  virtual bool QM_CALL WriteBlocks(std::uint32_t block, std::uint32_t count, const std::uint8_t* buffer,
                                   std::uint32_t blockSize) = 0;                        // 11 Cd
  virtual std::uint32_t QM_CALL GetDriveLetters(std::uint8_t* out) = 0;                 // 12 Cd
  virtual bool QM_CALL SynchronizeCache() = 0;                                          // 13 Cd
  virtual bool QM_CALL GetDriveInfo(std::uint32_t letter, DriveInfo* info);             // 14
  virtual bool QM_CALL Inquiry(std::uint8_t* buffer);                                   // 15: 96 bytes
  virtual bool QM_CALL TestUnitReady() = 0;                                             // 16 Cd
  virtual bool QM_CALL Blank(bool minimal);                                             // 17
  virtual std::uint32_t QM_CALL GetMediaType() = 0;                                     // 18 Device
  virtual bool QM_CALL FormatUnit() = 0;                                                // 19 Cd
  virtual bool QM_CALL ReserveTrack(std::uint32_t blocks) = 0;                          // 20 Dvd
  virtual bool QM_CALL ReadBlocks(std::uint32_t block, std::uint32_t count, std::uint8_t* buffer,
                                  std::uint32_t blockSize) = 0;                         // 21 Cd
  virtual bool QM_CALL ReadTrackInfo(std::uint8_t* buffer, std::uint32_t track) = 0;    // 22 Cd: 38 bytes
  virtual bool QM_CALL CloseTrack() = 0;                                                // 23 Cd
  virtual bool QM_CALL SetWriteParameters(std::uint32_t dataBlockType, std::uint32_t trackMode,
                                          std::uint32_t writeType, std::uint32_t testWrite,
                                          std::uint32_t underrunProtection) = 0;        // 24 Cd
  virtual std::int32_t QM_CALL GetBufferBytesInUse() = 0;                               // 25 Device: −1 on failure
  virtual std::int32_t QM_CALL GetBufferBytesFree() = 0;                                // 26 Device: −1 on failure
  virtual std::uint32_t QM_CALL GetDvdMediaType() = 0;                                  // 27 Dvd
  virtual bool QM_CALL SendDvdTimestamp() = 0;                                          // 28 Dvd
  virtual bool QM_CALL SendOpc();                                                       // 29

 protected:
  RecorderBase() = default;
  ~RecorderBase() = default;

  // The data phase of one command: the request flags and the buffer. Some commands are
  // sent with a direction flag but no data, as the drive expects them.
  struct Transfer {
    std::uint8_t flags;
    void* data;
    std::uint32_t length;
  };
  static Transfer DataIn(void* data, std::uint32_t length) { return {kRequestFlagsIn, data, length}; }
  static Transfer DataOut(const void* data, std::uint32_t length) {
    return {kRequestFlagsOut, const_cast<void*>(data), length};
  }
  static Transfer NoData() { return {kRequestFlagsNoData, nullptr, 0}; }
  static Transfer OutNoData() { return {kRequestFlagsOut, nullptr, 0}; }

  // Sense length that the data-carrying write and cache commands ask for themselves.
  static constexpr std::uint8_t kSenseLength = 14;

  // Clears the request block, fills it from `cdb` and `transfer`, and has the transport
  // execute it. False without sending when there is no transport or a length without a buffer.
  bool Send(const Cdb& cdb, Transfer transfer, std::uint8_t senseLength = 0);

  // MODE SENSE(10) of `page` with the given allocation length into `answer`, which holds at
  // least kModeAnswerCapacity bytes so that any block descriptor length stays inside it.
  static constexpr std::uint32_t kModeAnswerCapacity = 8 + 255 + 105;
  bool ModeSense(std::uint8_t page, std::uint8_t allocationLength, std::uint8_t* answer);
  // MODE SENSE(10) of the capabilities page, 128 bytes, with its mode parameter header.
  bool SenseCapabilities(std::uint8_t* answer);

  // Reads the capabilities page and keeps its first 36 bytes in CapabilityPage().
  bool ReadCapabilityPage();
  std::uint8_t* CapabilityPage() { return capabilityArea + 8; }

  ScsiRequest request{};
  ScsiTransport* transport = nullptr;
  std::uint8_t inquiryData[kInquiryLength] = {};
  // 8 bytes of scratch, then the first 36 bytes of the capabilities page; all 44 bytes are
  // also the data buffer of BLANK.
  std::uint8_t capabilityArea[44] = {};
};

class CdRecorderBase : public RecorderBase {
 public:
  bool QM_CALL CloseSession(bool allowNextSession) override;
  bool QM_CALL SetSpeed(std::uint32_t kbPerSecond, bool forWriting) override;
  bool QM_CALL ReadToc(std::uint8_t* buffer, std::uint32_t length, std::uint32_t format) override;
  bool QM_CALL ReadCdRaw(std::uint32_t block, std::uint32_t count, std::uint8_t* buffer) override;
  bool QM_CALL WriteBlocks(std::uint32_t block, std::uint32_t count, const std::uint8_t* buffer,
                           std::uint32_t blockSize) override;
  std::uint32_t QM_CALL GetDriveLetters(std::uint8_t* out) override;
  bool QM_CALL SynchronizeCache() override;
  bool QM_CALL TestUnitReady() override;
  bool QM_CALL FormatUnit() override;
  bool QM_CALL ReadBlocks(std::uint32_t block, std::uint32_t count, std::uint8_t* buffer,
                          std::uint32_t blockSize) override;
  bool QM_CALL ReadTrackInfo(std::uint8_t* buffer, std::uint32_t track) override;
  bool QM_CALL CloseTrack() override;
  bool QM_CALL SetWriteParameters(std::uint32_t dataBlockType, std::uint32_t trackMode, std::uint32_t writeType,
                                  std::uint32_t testWrite, std::uint32_t underrunProtection) override;

  // Fills bytes 8–112 of `buffer` (at least 113 bytes) with the write parameters page.
  // Always false; the buffer is unchanged when the drive does not answer.
  virtual bool QM_CALL ReadWriteParameters(std::uint8_t* buffer);  // 30

 protected:
  CdRecorderBase() = default;
  ~CdRecorderBase() = default;

  // MODE SELECT(10) of the first 60 bytes of a write parameters buffer.
  bool SendWriteParameters(const std::uint8_t* buffer);
};

class DvdRecorderBase : public CdRecorderBase {
 public:
  bool QM_CALL ReserveTrack(std::uint32_t blocks) override;
  std::uint32_t QM_CALL GetDvdMediaType() override;
  bool QM_CALL SendDvdTimestamp() override;

  virtual bool QM_CALL ReadDvdStructure(std::uint32_t format, std::uint32_t length, std::uint8_t* buffer);  // 31
  // A new 2,052-byte buffer with the physical format information (layer 0), or null. The
  // caller owns it and frees it with std::free.
  virtual std::uint8_t* QM_CALL ReadPhysicalFormat();  // 32

 protected:
  DvdRecorderBase() = default;
  ~DvdRecorderBase() = default;
};

// The complete table; the device class implements slots 0–4, 18, 25, 26 and 33.
class RecorderInterface : public DvdRecorderBase {
 public:
  virtual bool QM_CALL Unsupported() = 0;  // 33: always false

 protected:
  RecorderInterface() = default;
  ~RecorderInterface() = default;
};

}  // namespace qm

#endif
