// CdRecorderBase: the CD command set — speed, TOC and track information, READ(10),
// WRITE(10), READ CD, cache, closing tracks and sessions, the write parameters page and
// FORMAT UNIT.
#include <cstring>

#include "device/media_profiles.h"
#include "device/mmc.h"
#include "device/recorder_levels.h"
#include "scsi/scsi_transport.h"

namespace qm {
namespace {

constexpr std::uint32_t kRawSectorSize = 2352;

// Write parameters buffer: an all-zero mode parameter header for MODE SELECT(10), then the
// page as read, with its page length forced to the 50 bytes that MODE SELECT sends.
constexpr std::uint32_t kWriteParametersPage = 8;
constexpr std::uint32_t kWriteParametersPageCopied = kWriteParametersLength - kWriteParametersPage;  // 105
constexpr std::uint8_t kWriteParametersAllocation = 42;
constexpr std::uint8_t kWriteParametersPageLength = 0x32;
constexpr std::uint8_t kWriteParametersSent = 60;
constexpr std::uint8_t kPageFormat = 0x10;  // MODE SELECT(10) byte 1: the data are pages

// Page bytes of the write parameters page.
constexpr std::size_t kPageWriteType = 2;     // bits 0–3 write type, 4 test write, 6 BUFE
constexpr std::size_t kPageTrackMode = 3;     // bits 0–3 track mode, 5 fixed packet, 6–7 multi-session
constexpr std::size_t kPageDataBlockType = 4;  // bits 0–3
constexpr std::size_t kPageSessionFormat = 8;
constexpr std::size_t kPagePacketSizeLast = 13;

constexpr std::uint8_t kTestWriteBit = 0x10;
constexpr std::uint8_t kUnderrunProtectionBit = 0x40;
constexpr std::uint8_t kTrackModeKeptBits = 0x10;  // bit 4; multi-session, fixed packet and mode are set
constexpr std::uint8_t kMultiSessionBits = 0xC0;
constexpr std::uint8_t kNextSessionAllowed = 0xC0;  // 11b

// Data block types and the session formats they call for.
constexpr std::uint8_t kBlockMode1 = 8;
constexpr std::uint8_t kBlockMode2Form1 = 10;
constexpr std::uint8_t kSessionCdRom = 0x00;
constexpr std::uint8_t kSessionCdRomXa = 0x20;

// CLOSE TRACK/SESSION.
constexpr std::uint8_t kCloseImmediate = 0x01;
constexpr std::uint8_t kCloseTrackFunction = 0x01;
constexpr std::uint8_t kCloseSessionFunction = 0x02;
// DVD+R (MMC-5 CLOSE TRACK/SESSION, close function 110b): close the session and finalize
// the disc, so that players take it.
constexpr std::uint8_t kFinalizeDiscFunction = 0x06;

// The last CDB byte of READ(10), READ CD and CLOSE TRACK as this device sends it; for
// READ CD: sync, all headers, user data, EDC and ECC.
// compat(EveryCommand/CommandTableTest.SendsTheRequestBlocksOfItsTableRow/ReadBlocks): READ(10)
// and CLOSE TRACK carry it too (with CLOSE TRACK's byte 8 = 3), although MMC defines no such
// field there; drives known to the package take these blocks as they are.
constexpr std::uint8_t kAllFields = 0xF8;

// FORMAT UNIT: format data, format code 1; a parameter list for the DVD+RW basic format.
constexpr std::uint8_t kFormatData = 0x11;
constexpr std::uint32_t kFormatListLength = 16;
constexpr std::uint8_t kFormatOptionsImmediate = 0x82;  // FOV, IMMED
constexpr std::uint8_t kFormatTypeDvdPlusRwBasic = 0x26 << 2;

constexpr std::uint8_t kTrackNumberAddress = 0x01;  // READ TRACK INFORMATION: address is a track number

// The byte count of `count` blocks of `blockSize` when the 16-bit transfer length holds the
// count and the 32-bit data length holds the product; otherwise the command is not sent.
bool TransferBytes(std::uint32_t count, std::uint32_t blockSize, std::uint32_t* bytes) {
  if (count > 0xFFFF) return false;
  const std::uint64_t product = std::uint64_t{count} * blockSize;
  if (product > 0xFFFFFFFFu) return false;
  *bytes = static_cast<std::uint32_t>(product);
  return true;
}

}  // namespace

bool QM_CALL CdRecorderBase::CloseSession(bool allowNextSession) {
  std::uint8_t parameters[kWriteParametersLength] = {};
  ReadWriteParameters(parameters);
  std::uint8_t& modes = parameters[kWriteParametersPage + kPageTrackMode];
  modes = static_cast<std::uint8_t>((modes & ~kMultiSessionBits) | (allowNextSession ? kNextSessionAllowed : 0));
  SendWriteParameters(parameters);  // the session closes whether or not the drive took the page
  // A DVD+R takes no write parameters: closing it with no next session is finalizing it.
  const bool finalize = !allowNextSession && ProfileHas(knownProfile, kTraitFinalizedByClose);
  return Send(Cdb(12).Op(mmc::kCloseTrackSession).Byte(1, kCloseImmediate).Byte(2, finalize ? kFinalizeDiscFunction
                                                                                             : kCloseSessionFunction),
              OutNoData());
}

bool QM_CALL CdRecorderBase::SetSpeed(std::uint32_t kbPerSecond, bool forWriting) {
  const std::size_t field = forWriting ? 4 : 2;  // write speed in bytes 4–5, read speed in 2–3
  return Send(Cdb(12).Op(mmc::kSetCdSpeed).Put16(field, kbPerSecond & 0xFFFF), OutNoData());
}

bool QM_CALL CdRecorderBase::ReadToc(std::uint8_t* buffer, std::uint32_t length, std::uint32_t format) {
  if (length > 0xFFFF) return false;
  return Send(Cdb(10).Op(mmc::kReadTocPmaAtip).Put16(7, length).Byte(9, static_cast<std::uint8_t>(format << 6)),
              DataIn(buffer, length));
}

bool QM_CALL CdRecorderBase::ReadCdRaw(std::uint32_t block, std::uint32_t count, std::uint8_t* buffer) {
  if (count > 0xFF) return false;  // the count travels in one byte
  return Send(Cdb(12).Op(mmc::kReadCd).Put24(3, block & 0xFFFFFF).Byte(8, count).Byte(9, kAllFields),
              DataIn(buffer, count * kRawSectorSize));
}

bool QM_CALL CdRecorderBase::WriteBlocks(std::uint32_t block, std::uint32_t count, const std::uint8_t* buffer,
                                         std::uint32_t blockSize) {
  std::uint32_t bytes = 0;
  if (!TransferBytes(count, blockSize, &bytes)) return false;
  return Send(Cdb(10).Op(mmc::kWrite10).Put32(2, block).Put16(7, count), DataOut(buffer, bytes), kSenseLength);
}

std::uint32_t QM_CALL CdRecorderBase::GetDriveLetters(std::uint8_t* out) {
  return transport != nullptr ? transport->GetDriveLetters(out) : 0;
}

bool QM_CALL CdRecorderBase::SynchronizeCache() {
  return Send(Cdb(10).Op(mmc::kSynchronizeCache), NoData(), kSenseLength);
}

bool QM_CALL CdRecorderBase::TestUnitReady() { return Send(Cdb(6).Op(mmc::kTestUnitReady), NoData()); }

// MMC's format list: a 4-byte header, then one format descriptor of 8 bytes.
constexpr std::uint8_t kFormatDescriptorLength = 8;

bool QM_CALL CdRecorderBase::FormatUnit() {
  std::uint8_t list[kFormatListLength] = {};
  list[1] = kFormatOptionsImmediate;
  list[3] = kFormatDescriptorLength;  // one 8-byte format descriptor follows the header
  list[8] = kFormatTypeDvdPlusRwBasic;
  return Send(Cdb(6).Op(mmc::kFormatUnit).Byte(1, kFormatData), DataOut(list, sizeof list));
}

bool QM_CALL CdRecorderBase::ReadBlocks(std::uint32_t block, std::uint32_t count, std::uint8_t* buffer,
                                        std::uint32_t blockSize) {
  std::uint32_t bytes = 0;
  if (!TransferBytes(count, blockSize, &bytes)) return false;
  return Send(Cdb(10).Op(mmc::kRead10).Put32(2, block).Put16(7, count).Byte(9, kAllFields), DataIn(buffer, bytes));
}

bool QM_CALL CdRecorderBase::ReadTrackInfo(std::uint8_t* buffer, std::uint32_t track) {
  return Send(Cdb(10)
                  .Op(mmc::kReadTrackInformation)
                  .Byte(1, kTrackNumberAddress)
                  .Byte(5, static_cast<std::uint8_t>(track))
                  .Byte(8, kTrackInfoLength),
              DataIn(buffer, kTrackInfoLength));
}

bool QM_CALL CdRecorderBase::CloseTrack() {
  return Send(Cdb(12)
                  .Op(mmc::kCloseTrackSession)
                  .Byte(1, kCloseImmediate)
                  .Byte(2, kCloseTrackFunction)
                  .Byte(5, 1)  // track 1
                  .Byte(8, 3)
                  .Byte(9, kAllFields),
              OutNoData());
}

bool QM_CALL CdRecorderBase::SetWriteParameters(std::uint32_t dataBlockType, std::uint32_t trackMode,
                                                std::uint32_t writeType, std::uint32_t testWrite,
                                                std::uint32_t underrunProtection) {
  std::uint8_t parameters[kWriteParametersLength] = {};
  ReadWriteParameters(parameters);
  std::uint8_t* page = parameters + kWriteParametersPage;

  page[kPageWriteType] = static_cast<std::uint8_t>((page[kPageWriteType] & ~(0x0F | kTestWriteBit | kUnderrunProtectionBit)) |
                                                   (writeType & 0x0F) | ((testWrite & 1) ? kTestWriteBit : 0) |
                                                   ((underrunProtection & 1) ? kUnderrunProtectionBit : 0));
  page[kPageTrackMode] = static_cast<std::uint8_t>((page[kPageTrackMode] & kTrackModeKeptBits) | (trackMode & 0x0F));
  page[kPageDataBlockType] = static_cast<std::uint8_t>((page[kPageDataBlockType] & 0xF0) | (dataBlockType & 0x0F));

  const std::uint8_t blockType = static_cast<std::uint8_t>(dataBlockType);
  if (blockType == kBlockMode2Form1) page[kPageSessionFormat] = kSessionCdRomXa;
  if (blockType == kBlockMode1) page[kPageSessionFormat] = kSessionCdRom;
  page[kPagePacketSizeLast] = 0;
  return SendWriteParameters(parameters);
}

bool QM_CALL CdRecorderBase::ReadWriteParameters(std::uint8_t* buffer) {
  std::uint8_t answer[kModeAnswerCapacity] = {};
  if (buffer == nullptr || !ModeSense(mmc::kPageWriteParameters, kWriteParametersAllocation, answer)) return false;
  const std::uint8_t* page = answer + mmc::kModeHeaderLength + answer[mmc::kModeHeaderBlockDescriptorLength];
  std::memcpy(buffer + kWriteParametersPage, page, kWriteParametersPageCopied);
  buffer[kWriteParametersPage + 1] = kWriteParametersPageLength;
  return false;  // callers go on with whatever the buffer holds
}

bool CdRecorderBase::SendWriteParameters(const std::uint8_t* buffer) {
  return Send(Cdb(10).Op(mmc::kModeSelect10).Byte(1, kPageFormat).Byte(8, kWriteParametersSent),
              DataOut(buffer, kWriteParametersSent));
}

}  // namespace qm
