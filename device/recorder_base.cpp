// RecorderBase: issuing a command, identification (INQUIRY, the capabilities page, the
// drive description), drive selection, BLANK and the power calibration request.
#include <cstring>

#include "package/bytes.h"
#include "device/mmc.h"
#include "device/recorder_levels.h"
#include "scsi/scsi_transport.h"

namespace qm {
namespace {

constexpr std::uint32_t kCapabilityPageKept = 36;
constexpr std::uint8_t kCapabilityAllocation = 128;

// INQUIRY: vendor identification (8 bytes) then product identification, of which the
// drive's name takes the first 15 characters.
constexpr std::size_t kInquiryVendorOffset = 8;
constexpr std::size_t kDriveNameLength = 23;

// BLANK byte 1.
constexpr std::uint8_t kBlankImmediate = 0x10;
constexpr std::uint8_t kBlankMinimal = 0x01;  // blanking type 1; type 0 blanks the whole disc

// GET CONFIGURATION: RT 2 (the one feature descriptor named, here the profile list); the
// 8-byte feature header holds the current profile in bytes 6–7.
constexpr std::uint8_t kCurrentFeatureOnly = 2;
constexpr std::uint8_t kAllFeatures = 0;  // RT 0: every feature from the starting one
constexpr std::uint32_t kConfigurationHeaderLength = 8;
constexpr std::size_t kCurrentProfile = 6;
// GET PERFORMANCE: an 8-byte header, then 16-byte descriptors (types 0 and 3).
constexpr std::uint32_t kPerformanceHeaderLength = 8;
constexpr std::uint32_t kPerformanceDescriptorLength = 16;
// SAM status CHECK CONDITION: the drive refused the command and has sense data for it.
constexpr std::uint8_t kTargetCheckCondition = 0x02;

// SEND OPC INFORMATION byte 1.
constexpr std::uint8_t kDoOpc = 0x01;

std::uint8_t Bit(const std::uint8_t* page, std::size_t byte, unsigned bit) { return (page[byte] >> bit) & 1; }

// A speed in kilobytes per second as an even CD speed factor (1× = 176 kB/s).
std::uint16_t SpeedFactor(const std::uint8_t* page, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes::GetBe16(page, offset) / 352 * 2);
}

// The page lengths of the capabilities page that MMC drives report.
bool IsMmcPageLength(std::uint8_t length) { return length == 20 || length == 24 || length >= 28; }

void CopyDriveName(const std::uint8_t* inquiry, char* name) {
  char text[kDriveNameLength + 1] = {};
  std::memcpy(text, inquiry + kInquiryVendorOffset, kDriveNameLength);
  std::memcpy(name, text, std::strlen(text) + 1);
}

void FillCapabilities(const std::uint8_t* page, DriveInfo& info) {
  info.readsCdR = Bit(page, 2, 0);
  info.readsCdRw = Bit(page, 2, 1);
  info.readsDvdR = Bit(page, 2, 4);
  info.readsDvdRom = Bit(page, 2, 3);
  info.readsDvdRam = Bit(page, 2, 5);
  info.readsMethod2 = Bit(page, 2, 2);
  info.writesCdR = Bit(page, 3, 0);
  info.writesCdRw = Bit(page, 3, 1);
  info.writesDvdR = Bit(page, 3, 4);
  info.writesDvdRam = Bit(page, 3, 5);
  info.testWrite = Bit(page, 3, 2);
  const bool writes = info.writesCdR || info.writesCdRw || info.writesDvdR || info.writesDvdRam;
  info.maxWriteSpeed = writes ? SpeedFactor(page, 18) : 0;
  info.currentWriteSpeed = writes ? SpeedFactor(page, 20) : 0;
  info.maxReadSpeed = SpeedFactor(page, 8);
  info.currentReadSpeed = SpeedFactor(page, 14);
  info.underrunProtection = Bit(page, 4, 7);
  info.bufferSizeKB = bytes::GetBe16(page, 12);
}

}  // namespace

bool RecorderBase::Send(const Cdb& cdb, Transfer transfer, std::uint8_t senseLength) {
  std::memset(&request, 0, sizeof request);
  if (transport == nullptr) return false;
  if (transfer.length != 0 && transfer.data == nullptr) return false;
  request.flags = transfer.flags;
  request.cdbLength = cdb.Length();
  request.dataLength = transfer.length;
  request.data = static_cast<std::uint8_t*>(transfer.data);
  request.senseLength = senseLength;
  std::memcpy(request.cdb, cdb.Bytes(), cdb.Length());
  return transport->Execute(&request);
}

bool RecorderBase::ModeSense(std::uint8_t page, std::uint8_t allocationLength, std::uint8_t* answer) {
  return Send(Cdb(10).Op(mmc::kModeSense10).Byte(2, page).Byte(8, allocationLength),
              DataIn(answer, allocationLength));
}

bool RecorderBase::SenseCapabilities(std::uint8_t* answer) {
  return ModeSense(mmc::kPageCapabilities, kCapabilityAllocation, answer);
}

bool RecorderBase::ReadCapabilityPage() {
  std::uint8_t answer[kModeAnswerCapacity] = {};
  if (!SenseCapabilities(answer)) return false;
  const std::uint8_t* page = answer + mmc::kModeHeaderLength + answer[mmc::kModeHeaderBlockDescriptorLength];
  std::memcpy(CapabilityPage(), page, kCapabilityPageKept);
  return true;
}

bool QM_CALL RecorderBase::ProbeDrive() {
  return Inquiry(inquiryData) && ReadCapabilityPage() && IsMmcPageLength(CapabilityPage()[1]);
}

bool QM_CALL RecorderBase::SelectDrive(std::uint32_t letter) {
  knownProfile = 0;
  return transport != nullptr && transport->SelectDrive(letter);
}

bool QM_CALL RecorderBase::GetConfiguration(std::uint8_t* buffer, std::uint32_t length) {
  if (length > 0xFFFF) return false;
  if (!Send(Cdb(10).Op(mmc::kGetConfiguration).Byte(1, kCurrentFeatureOnly).Put16(7, length),
            DataIn(buffer, length)))
    return false;
  if (length >= kConfigurationHeaderLength) knownProfile = bytes::GetBe16(buffer, kCurrentProfile);
  return true;
}

bool QM_CALL RecorderBase::ReadDiscInformation(std::uint8_t* buffer, std::uint32_t length) {
  if (length > 0xFFFF) return false;
  return Send(Cdb(10).Op(mmc::kReadDiscInformation).Put16(7, length), DataIn(buffer, length));
}

bool QM_CALL RecorderBase::ReadFormatCapacities(std::uint8_t* buffer, std::uint32_t length) {
  if (length > 0xFFFF) return false;
  return Send(Cdb(10).Op(mmc::kReadFormatCapacities).Put16(7, length), DataIn(buffer, length));
}

bool QM_CALL RecorderBase::GetFeatures(std::uint32_t startingFeature, std::uint8_t* buffer, std::uint32_t length) {
  if (length > 0xFFFF || startingFeature > 0xFFFF) return false;
  return Send(Cdb(10).Op(mmc::kGetConfiguration).Byte(1, kAllFeatures).Put16(2, startingFeature).Put16(7, length),
              DataIn(buffer, length));
}

// GET PERFORMANCE (MMC-5 6.8): data type in byte 1 (0: read performance), the number of
// descriptors asked for in bytes 8–9, the type in byte 10.
bool QM_CALL RecorderBase::GetPerformance(std::uint32_t type, std::uint8_t* buffer, std::uint32_t length) {
  if (length < kPerformanceHeaderLength || length > 0xFFFF || type > 0xFF) return false;
  const std::uint32_t descriptors = (length - kPerformanceHeaderLength) / kPerformanceDescriptorLength;
  return Send(Cdb(12).Op(mmc::kGetPerformance).Put16(8, descriptors).Byte(10, static_cast<std::uint8_t>(type)),
              DataIn(buffer, length));
}

bool QM_CALL RecorderBase::ReadCapabilities(std::uint8_t* buffer, std::uint32_t length) {
  if (length > 0xFFFF) return false;
  return Send(Cdb(10).Op(mmc::kModeSense10).Byte(2, mmc::kPageCapabilities).Put16(7, length), DataIn(buffer, length));
}

bool QM_CALL RecorderBase::GetDriveInfo(std::uint32_t letter, DriveInfo* info) {
  if (info == nullptr) return false;
  if (!SelectDrive(letter)) return false;
  if (!Inquiry(inquiryData)) return false;
  CopyDriveName(inquiryData, info->name);
  if (!ReadCapabilityPage()) return false;
  FillCapabilities(CapabilityPage(), *info);
  info->letter = static_cast<std::uint8_t>(letter);
  return true;
}

bool QM_CALL RecorderBase::Inquiry(std::uint8_t* buffer) {
  std::memset(inquiryData, 0, sizeof inquiryData);
  return Send(Cdb(6).Op(mmc::kInquiry).Byte(4, kInquiryLength), DataIn(buffer, kInquiryLength));
}

// compat(EveryCommand/CommandTableTest.SendsTheRequestBlocksOfItsTableRow/BlankMinimal): BLANK
// goes out as a data-in command over the capability area, although it moves no data.
bool QM_CALL RecorderBase::Blank(bool minimal) {
  const std::uint8_t type = minimal ? kBlankImmediate | kBlankMinimal : kBlankImmediate;
  return Send(Cdb(12).Op(mmc::kBlank).Byte(1, type), DataIn(capabilityArea, sizeof capabilityArea));
}

// SPC-3 4.5: response codes 70h/71h carry the fixed format (key in byte 2, ASC and ASCQ in
// bytes 12 and 13), 72h/73h the descriptor format (bytes 1 to 3).
bool QM_CALL RecorderBase::GetLastSense(std::uint8_t* keyAscAscq) {
  if (keyAscAscq == nullptr || request.targetStatus != kTargetCheckCondition) return false;
  const std::uint8_t* sense = request.sense;
  const std::uint8_t responseCode = sense[0] & 0x7F;
  if (responseCode == 0x70 || responseCode == 0x71) {
    keyAscAscq[0] = sense[2] & 0x0F;
    keyAscAscq[1] = sense[12];
    keyAscAscq[2] = sense[13];
    return true;
  }
  if (responseCode == 0x72 || responseCode == 0x73) {
    keyAscAscq[0] = sense[1] & 0x0F;
    keyAscAscq[1] = sense[2];
    keyAscAscq[2] = sense[3];
    return true;
  }
  return false;
}

bool QM_CALL RecorderBase::SendOpc() {
  return Send(Cdb(10).Op(mmc::kSendOpcInformation).Byte(1, kDoOpc), OutNoData());
}

}  // namespace qm
