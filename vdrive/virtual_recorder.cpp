#include "vdrive/virtual_recorder.h"

#include <type_traits>

#include "vdrive/engine.h"

namespace qm::vdrive {
VirtualRecorder::VirtualRecorder(Config config) : slot_{{}, this}, engine_(std::make_unique<Engine>(std::move(config))) {
  static_assert(std::is_standard_layout_v<DeviceSlot>, "the qm_device must sit at the slot's address");
  const Config& c = engine_->GetConfig();
  slot_.device.ops = Operations();
  slot_.device.port = c.port;
  slot_.device.path = c.path;
  slot_.device.target = c.target;
  slot_.device.lun = c.lun;
  slot_.device.description = c.description.c_str();
}

VirtualRecorder::~VirtualRecorder() = default;

const qm_device_ops* VirtualRecorder::Operations() {
  static const qm_device_ops operations = {&VirtualRecorder::Execute};
  return &operations;
}

VirtualRecorder* VirtualRecorder::FromDevice(qm_device* device) {
  return device && device->ops == Operations() ? reinterpret_cast<DeviceSlot*>(device)->owner : nullptr;
}

int VirtualRecorder::Execute(qm_device* device, const qm_scsi_command* command, qm_scsi_outcome* outcome) {
  VirtualRecorder* recorder = FromDevice(device);
  if (recorder == nullptr || command == nullptr || outcome == nullptr) return 1;
  recorder->engine_->Execute(*command, outcome);
  return 0;
}

Result VirtualRecorder::Load(const DiscDescription& description) { return engine_->Load(description); }
Result VirtualRecorder::CreateState(const std::string& path, const DiscDescription& description) {
  return engine_->CreateState(path, description);
}
Result VirtualRecorder::ReplaceState(const std::string& path, const DiscDescription& description,
                                     const std::string& cuePath, const std::string& imagePath) {
  return engine_->ReplaceState(path, description, cuePath, imagePath);
}
Result VirtualRecorder::OpenState(const std::string& path, Access access) { return engine_->OpenState(path, access); }
Result VirtualRecorder::SaveState() { return engine_->SaveState(); }
std::string VirtualRecorder::StatePath() const { return engine_->StatePath(); }
std::string VirtualRecorder::StoreError() const { return engine_->StoreError(); }
void VirtualRecorder::Unload() { engine_->Unload(); }
DiscSummary VirtualRecorder::Summary() const { return engine_->Summary(); }
Result VirtualRecorder::ExportCue(const std::string& binPath, const std::string& cuePath) const {
  return engine_->ExportCue(binPath, cuePath);
}
Result VirtualRecorder::ExportIso(const std::string& isoPath) const { return engine_->ExportIso(isoPath); }
void VirtualRecorder::SetImmediateBusyMs(uint32_t milliseconds) { engine_->SetImmediateBusyMs(milliseconds); }
void VirtualRecorder::FailNextWrites(uint32_t count) { engine_->FailNextWrites(count); }
void VirtualRecorder::SetWriteFaultSense(uint8_t key, uint8_t asc, uint8_t ascq) {
  engine_->SetWriteFaultSense(Sense{key, asc, ascq});
}
void VirtualRecorder::FailEveryNthWrite(uint32_t n) { engine_->FailEveryNthWrite(n); }
void VirtualRecorder::StayNotReady(uint32_t probes) { engine_->StayNotReady(probes); }
void VirtualRecorder::RefuseGetConfiguration(bool refuse) { engine_->RefuseGetConfiguration(refuse); }
void VirtualRecorder::RefuseReadTrackInformation(bool refuse) { engine_->RefuseReadTrackInformation(refuse); }
void VirtualRecorder::RefuseModeSelect(bool refuse) { engine_->RefuseModeSelect(refuse); }
Result VirtualRecorder::CorruptBlock(uint32_t lba, uint32_t byte) { return engine_->CorruptBlock(lba, byte); }
void VirtualRecorder::SetBufferDrainPercent(uint32_t percent) { engine_->SetBufferDrainPercent(percent); }
void VirtualRecorder::ReportMediumType(std::optional<uint8_t> mediumType) { engine_->ReportMediumType(mediumType); }
void VirtualRecorder::ClearFaults() { engine_->ClearFaults(); }
void VirtualRecorder::KeepCommandLog(bool on) { engine_->KeepCommandLog(on); }
std::vector<LoggedCommand> VirtualRecorder::CommandLog() const { return engine_->CommandLog(); }

}  // namespace qm::vdrive
