// RecorderDevice: the object's lifetime and transport, the diagnostic probe, the medium's
// classification and the write buffer's capacity.
#include <cstdint>

#include "package/bytes.h"
#include "device/media_profiles.h"
#include "device/mmc.h"
#include "device/recorder_levels.h"
#include "package/classes.h"
#include "package/component.h"
#include "scsi/scsi_transport.h"

namespace qm {
namespace {

constexpr std::uint8_t kConfigurationAllocation = 114;
constexpr std::uint8_t kCurrentFeatureOnly = 2;  // GET CONFIGURATION RT: one feature descriptor
constexpr std::size_t kCurrentProfileLow = 7;

constexpr std::uint8_t kDiscInformationLength = 56;
constexpr std::uint8_t kErasableBit = 0x10;  // disc information byte 2

constexpr std::uint8_t kBufferCapacityLength = 12;

}  // namespace

class RecorderDevice final : public Singleton<RecorderDevice, DvdRecorderBase> {
 public:
  ~RecorderDevice() {
    if (transport != nullptr) transport->Release();
  }

  bool QM_CALL Init() override {
    transport = CreateObject<ScsiTransport>(QM_CLASS_SCSI_TRANSPORT);
    return transport != nullptr;
  }

  // A fixed check of drive J that no component calls; only its commands matter.
  bool QM_CALL DiagnosticProbe() override {
    DriveInfo scratch{};
    SelectDrive('J');
    SetSpeed(10, true);
    GetDriveInfo('J', &scratch);
    return true;
  }

  std::uint32_t QM_CALL GetMediaType() override {
    std::uint8_t configuration[kConfigurationAllocation] = {};
    if (Send(Cdb(10).Op(mmc::kGetConfiguration).Byte(1, kCurrentFeatureOnly).Byte(8, kConfigurationAllocation),
             DataIn(configuration, sizeof configuration))) {
      knownProfile = bytes::GetBe16(configuration, kCurrentProfileLow - 1);
      return configuration[kCurrentProfileLow];
    }
    std::uint8_t modeAnswer[kModeAnswerCapacity] = {};
    if (SenseCapabilities(modeAnswer)) {
      const std::uint32_t cd = MediaTypeOfModeHeader(static_cast<std::int8_t>(modeAnswer[mmc::kModeHeaderMediumType]));
      return cd != kMediaUnknown ? cd : GetDvdMediaType();
    }
    const std::uint32_t dvd = GetDvdMediaType();
    if (dvd != kMediaUnknown) return dvd;
    return MediaTypeOfDiscInformation();
  }

  std::int32_t QM_CALL GetBufferBytesInUse() override {
    std::uint8_t answer[kBufferCapacityLength] = {};
    if (!ReadBufferCapacity(answer)) return -1;
    return static_cast<std::int32_t>(bytes::GetBe32(answer, 4) - bytes::GetBe32(answer, 8));
  }

  std::int32_t QM_CALL GetBufferBytesFree() override {
    std::uint8_t answer[kBufferCapacityLength] = {};
    if (!ReadBufferCapacity(answer)) return -1;
    return static_cast<std::int32_t>(bytes::GetBe32(answer, 8));
  }

  bool QM_CALL Unsupported() override { return false; }

 private:
  // READ BUFFER CAPACITY: buffer length in bytes 4–7, blank length in bytes 8–11.
  bool ReadBufferCapacity(std::uint8_t (&answer)[kBufferCapacityLength]) {
    return Send(Cdb(10).Op(mmc::kReadBufferCapacity).Byte(8, kBufferCapacityLength),
                DataIn(answer, sizeof answer));
  }

  std::uint32_t MediaTypeOfDiscInformation() {
    std::uint8_t information[kDiscInformationLength] = {};
    if (!Send(Cdb(10).Op(mmc::kReadDiscInformation).Byte(8, kDiscInformationLength),
              DataIn(information, sizeof information))) {
      return kMediaUnknown;
    }
    return (information[2] & kErasableBit) ? kMediaCdRw : kMediaCdR;
  }
};

void* RecorderDeviceFactory() { return RecorderDevice::Factory(); }

}  // namespace qm
