// DvdRecorderBase: the DVD command set — track reservation, the DVD structures (physical
// format, time stamp) and the medium's book type.
#include <cstdlib>
#include <cstring>

#include "package/bytes.h"
#include "device/media_profiles.h"
#include "device/mmc.h"
#include "device/recorder_levels.h"

namespace qm {
namespace {

// RESERVE TRACK sizes on a DVD are whole multiples of 16 blocks (one ECC block); a CD has no
// ECC blocks, and its reservation takes the blocks asked for.
constexpr std::uint32_t kReservationUnit = 16;
constexpr std::uint32_t kReserveAnswerLength = 8;

// The time stamp structure: a 2-byte data length of 14, 6 reserved bytes and the fixed
// time YYYYMMDDHHMMSS in ASCII.
constexpr std::uint32_t kTimeStampLength = 22;
constexpr char kTimeStamp[] = "20040921130000";

constexpr std::uint8_t kLayer0 = 0;

// Physical format information: a 4-byte header, then the book type in the high four bits.
constexpr std::size_t kBookTypeByte = 4;

}  // namespace

bool QM_CALL DvdRecorderBase::ReserveTrack(std::uint32_t blocks) {
  std::uint8_t answer[kReserveAnswerLength] = {};
  const bool cd = ProfileHas(knownProfile, kTraitCd);
  const std::uint32_t reserved = cd ? blocks : blocks / kReservationUnit * kReservationUnit;
  return Send(Cdb(10).Op(mmc::kReserveTrack).Put32(5, reserved), DataIn(answer, sizeof answer));
}

std::uint32_t QM_CALL DvdRecorderBase::GetDvdMediaType() {
  std::uint8_t* format = ReadPhysicalFormat();
  if (format == nullptr) return kMediaUnknown;
  const std::uint8_t bookType = format[kBookTypeByte] >> 4;
  std::free(format);
  return MediaTypeOfBookType(bookType);
}

bool QM_CALL DvdRecorderBase::SendDvdTimestamp() {
  std::uint8_t stamp[kTimeStampLength] = {};
  bytes::PutBe(stamp, 0, 2, kTimeStampLength - 8);
  std::memcpy(stamp + 8, kTimeStamp, sizeof kTimeStamp - 1);
  return Send(Cdb(12).Op(mmc::kSendDvdStructure).Byte(7, mmc::kDvdTimeStamp).Put16(8, kTimeStampLength),
              DataOut(stamp, sizeof stamp));
}

bool QM_CALL DvdRecorderBase::ReadDvdStructure(std::uint32_t format, std::uint32_t length, std::uint8_t* buffer) {
  if (length > 0xFFFF) return false;
  return Send(
      Cdb(12).Op(mmc::kReadDvdStructure).Byte(6, kLayer0).Byte(7, static_cast<std::uint8_t>(format)).Put16(8, length),
      DataIn(buffer, length));
}

std::uint8_t* QM_CALL DvdRecorderBase::ReadPhysicalFormat() {
  auto* buffer = static_cast<std::uint8_t*>(std::calloc(kPhysicalFormatLength, 1));
  if (buffer == nullptr) return nullptr;
  if (!ReadDvdStructure(mmc::kDvdPhysicalFormat, kPhysicalFormatLength, buffer)) {
    std::free(buffer);
    return nullptr;
  }
  return buffer;
}

}  // namespace qm
