// The recorder device's implementation in four levels, each implementing its part of the
// table that device/recorder_device.h declares:
//   RecorderBase      identification, drive selection, BLANK, OPC, the last sense, the raw
//                     answers (slots 5, 8, 14, 15, 17, 29, 34–40)
//   CdRecorderBase    the CD command set
//   DvdRecorderBase   the DVD command set
//   RecorderDevice    object lifetime, media classification, buffer capacity (recorder_device.cpp)
// Every level has its own destructor, run in chain by slot 0.
#ifndef QM_DEVICE_RECORDER_LEVELS_H
#define QM_DEVICE_RECORDER_LEVELS_H

#include <cstdint>

#include "device/cdb.h"
#include "device/recorder_device.h"
#include "scsi/scsi_request.h"

namespace qm {

class ScsiTransport;

class RecorderBase : public RecorderInterface {
 public:
  bool QM_CALL ProbeDrive() override;
  bool QM_CALL SelectDrive(std::uint32_t letter) override;
  bool QM_CALL GetDriveInfo(std::uint32_t letter, DriveInfo* info) override;
  bool QM_CALL Inquiry(std::uint8_t* buffer) override;
  bool QM_CALL Blank(bool minimal) override;
  bool QM_CALL SendOpc() override;
  bool QM_CALL GetLastSense(std::uint8_t* keyAscAscq) override;
  bool QM_CALL GetConfiguration(std::uint8_t* buffer, std::uint32_t length) override;     // 35
  bool QM_CALL ReadDiscInformation(std::uint8_t* buffer, std::uint32_t length) override;  // 36
  bool QM_CALL ReadFormatCapacities(std::uint8_t* buffer, std::uint32_t length) override; // 37
  bool QM_CALL GetFeatures(std::uint32_t startingFeature, std::uint8_t* buffer, std::uint32_t length) override;  // 38
  bool QM_CALL GetPerformance(std::uint32_t type, std::uint8_t* buffer, std::uint32_t length) override;  // 39
  bool QM_CALL ReadCapabilities(std::uint8_t* buffer, std::uint32_t length) override;     // 40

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
  // The current profile of the selected drive's medium as GET CONFIGURATION last told it, 0
  // until then; selecting a drive forgets it. It says how CloseSession closes for players.
  std::uint32_t knownProfile = 0;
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
  bool QM_CALL ReadWriteParameters(std::uint8_t* buffer) override;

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

  bool QM_CALL ReadDvdStructure(std::uint32_t format, std::uint32_t length, std::uint8_t* buffer) override;
  // A new 2,052-byte buffer with the physical format information (layer 0), or null. The
  // caller owns it and frees it with std::free.
  std::uint8_t* QM_CALL ReadPhysicalFormat() override;

 protected:
  DvdRecorderBase() = default;
  ~DvdRecorderBase() = default;
};

}  // namespace qm

#endif
