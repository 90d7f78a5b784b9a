#include "tests/doubles/scripted_aspi.h"

#include <algorithm>
#include <cstring>

#include "platform/control.h"
#include "platform/win_sync.h"

namespace qm::platform {
namespace {

ScriptedAspi* active = nullptr;

std::uint8_t Direction(std::uint8_t flags) {
  if (flags & win::SRB_DIR_IN) return QM_DATA_IN;
  if (flags & win::SRB_DIR_OUT) return QM_DATA_OUT;
  return QM_DATA_NONE;
}

std::uint8_t SenseKey(const qm_scsi_outcome& outcome) {
  if (outcome.sense_length < 3) return 0;
  const std::uint8_t responseCode = outcome.sense[0] & 0x7F;
  return (responseCode == 0x72 || responseCode == 0x73 ? outcome.sense[1] : outcome.sense[2]) & 0x0F;
}

constexpr std::uint8_t kRecoveredError = 0x01;
constexpr std::uint8_t kSelectionTimeout = 0x11;  // host adapter status: the unit did not answer

}  // namespace

ScriptedAspi::ScriptedAspi() : adapters_(1) {
  active = this;
  qm_install_aspi(&SupportInfoEntry, &SendEntry);
}

ScriptedAspi::~ScriptedAspi() {
  qm_install_aspi(nullptr, nullptr);
  if (active == this) active = nullptr;
}

void ScriptedAspi::SetSupportInfo(std::uint32_t value) {
  std::lock_guard guard(lock_);
  supportInfo_ = value;
  supportInfoSet_ = true;
}

void ScriptedAspi::SetAdapters(std::vector<Adapter> adapters) {
  std::lock_guard guard(lock_);
  adapters_ = std::move(adapters);
}

void ScriptedAspi::AddUnit(Unit unit) {
  std::lock_guard guard(lock_);
  units_.push_back(unit);
}

void ScriptedAspi::SetCompletion(Completion completion) {
  std::lock_guard guard(lock_);
  completion_ = completion;
}

void ScriptedAspi::HonourAbort(bool honour) {
  std::lock_guard guard(lock_);
  honourAbort_ = honour;
}

bool ScriptedAspi::CompletePending() {
  std::lock_guard guard(lock_);
  if (pending_ == nullptr) return false;
  AspiExecuteBlock* block = pending_;
  pending_ = nullptr;
  Complete(block, win::SS_COMP);
  return true;
}

bool ScriptedAspi::HasPending() const {
  std::lock_guard guard(lock_);
  return pending_ != nullptr;
}

std::vector<ScriptedAspi::Received> ScriptedAspi::Requests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

std::vector<AspiExecuteBlock> ScriptedAspi::Executed() const {
  std::lock_guard guard(lock_);
  return executed_;
}

int ScriptedAspi::Aborts() const {
  std::lock_guard guard(lock_);
  return aborts_;
}

std::uint32_t ScriptedAspi::SupportInfoEntry() { return active ? active->SupportInfo() : 0; }

std::uint32_t ScriptedAspi::SendEntry(void* block) {
  return active && block ? active->Send(static_cast<std::uint8_t*>(block)) : win::SS_INVALID_CMD;
}

std::uint32_t ScriptedAspi::SupportInfo() {
  std::lock_guard guard(lock_);
  if (supportInfoSet_) return supportInfo_;
  return std::uint32_t{win::SS_COMP} << 8 | static_cast<std::uint8_t>(adapters_.size());
}

std::uint32_t ScriptedAspi::Send(std::uint8_t* block) {
  std::lock_guard guard(lock_);
  switch (block[0]) {
    case win::SC_HA_INQUIRY:
      return Inquiry(block);
    case win::SC_GET_DEV_TYPE:
      return DeviceType(block);
    case win::SC_GET_DISK_INFO:
      return DiskInfo(block);
    case win::SC_EXEC_SCSI_CMD:
      return Execute(reinterpret_cast<AspiExecuteBlock*>(block));
    case win::SC_ABORT_SRB:
      return Abort(block);
    default:
      block[win::kAspiStatusOffset] = win::SS_INVALID_CMD;
      return win::SS_INVALID_CMD;
  }
}

std::uint8_t ScriptedAspi::Inquiry(std::uint8_t* block) {
  const std::uint8_t adapter = block[win::kAspiAdapterOffset];
  requests_.push_back({win::SC_HA_INQUIRY, adapter, 0, 0});
  std::uint8_t status = win::SS_INVALID_HA;
  if (adapter < adapters_.size()) {
    status = adapters_[adapter].inquiryStatus;
    block[win::kAspiInquiryMaxTargetsOffset] = adapters_[adapter].maxTargets;
  }
  block[win::kAspiStatusOffset] = status;
  return status;
}

std::uint8_t ScriptedAspi::DeviceType(std::uint8_t* block) {
  const std::uint8_t adapter = block[win::kAspiAdapterOffset];
  const std::uint8_t target = block[win::kAspiTargetOffset];
  const std::uint8_t lun = block[win::kAspiLunOffset];
  requests_.push_back({win::SC_GET_DEV_TYPE, adapter, target, lun});
  const Unit* unit = FindUnit(adapter, target, lun);
  const std::uint8_t status = unit ? unit->deviceTypeStatus : win::SS_NO_DEVICE;
  if (unit) block[win::kAspiDeviceTypeOffset] = unit->deviceType;
  block[win::kAspiStatusOffset] = status;
  return status;
}

std::uint8_t ScriptedAspi::DiskInfo(std::uint8_t* block) {
  const std::uint8_t adapter = block[win::kAspiAdapterOffset];
  const std::uint8_t target = block[win::kAspiTargetOffset];
  const std::uint8_t lun = block[win::kAspiLunOffset];
  requests_.push_back({win::SC_GET_DISK_INFO, adapter, target, lun});
  const Unit* unit = FindUnit(adapter, target, lun);
  const std::uint8_t status = unit ? unit->diskInfoResult : win::SS_NO_DEVICE;
  if (unit) {
    block[win::kAspiDiskFlagsOffset] = unit->diskFlags;
    block[win::kAspiDriveNumberOffset] = unit->driveNumber;
  }
  block[win::kAspiStatusOffset] = status;
  return status;
}

std::uint8_t ScriptedAspi::Execute(AspiExecuteBlock* block) {
  requests_.push_back({win::SC_EXEC_SCSI_CMD, block->adapter, block->target, block->lun});
  executed_.push_back(*block);
  switch (completion_) {
    case Completion::Returned:
      return Complete(block, win::SS_COMP);
    case Completion::Signalled:
      Complete(block, win::SS_COMP);
      return win::SS_PENDING;
    case Completion::Pending:
      break;
  }
  block->status = win::SS_PENDING;
  pending_ = block;
  return win::SS_PENDING;
}

std::uint8_t ScriptedAspi::Abort(std::uint8_t* block) {
  ++aborts_;
  void* target = nullptr;
  std::memcpy(&target, block + win::kAspiAbortTargetOffset, sizeof target);
  requests_.push_back({win::SC_ABORT_SRB, block[win::kAspiAdapterOffset], 0, 0});
  if (honourAbort_ && pending_ != nullptr && target == pending_) {
    AspiExecuteBlock* aborted = pending_;
    pending_ = nullptr;
    aborted->status = win::SS_ABORTED;
    win::SetEvent(aborted->event);
  }
  block[win::kAspiStatusOffset] = win::SS_COMP;
  return win::SS_COMP;
}

std::uint8_t ScriptedAspi::Complete(AspiExecuteBlock* block, std::uint8_t status) {
  const Unit* unit = FindUnit(block->adapter, block->target, block->lun);
  if (unit == nullptr) {
    status = win::SS_NO_DEVICE;
  } else if (unit->device != nullptr) {
    qm_scsi_command command{};
    command.cdb = block->cdb;
    command.cdb_length = std::min<std::uint8_t>(block->cdbLength, sizeof block->cdb);
    command.direction = Direction(block->flags);
    command.data = command.direction == QM_DATA_NONE ? nullptr : block->data;
    command.data_length = command.direction == QM_DATA_NONE ? 0 : block->dataLength;
    qm_scsi_outcome outcome{};
    if (unit->device->ops->execute(unit->device, &command, &outcome) != 0) {
      block->adapterStatus = kSelectionTimeout;
      status = win::SS_ERR;
    } else {
      block->targetStatus = outcome.status;
      const std::size_t senseLength = std::min<std::size_t>({outcome.sense_length, block->senseLength, sizeof block->sense});
      if (senseLength > 0) std::memcpy(block->sense, outcome.sense, senseLength);
      const bool good = outcome.status == QM_STATUS_GOOD ||
                        (outcome.status == QM_STATUS_CHECK_CONDITION && SenseKey(outcome) == kRecoveredError);
      status = good ? win::SS_COMP : win::SS_ERR;
    }
  }
  block->status = status;
  if (block->flags & win::SRB_EVENT_NOTIFY) win::SetEvent(block->event);
  return status;
}

const ScriptedAspi::Unit* ScriptedAspi::FindUnit(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun) const {
  for (const Unit& unit : units_)
    if (unit.adapter == adapter && unit.target == target && unit.lun == lun) return &unit;
  return nullptr;
}

}  // namespace qm::platform
