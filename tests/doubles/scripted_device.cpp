/*
 * Plays a SCSI device from a script. A command enters through the function table of the embedded
 * qm_device, is led back to the owning object and is handled under the lock: the answer is chosen,
 * the command recorded, then status, sense and data go into the outcome. The script setters and
 * the getters take the same lock, so a test can change the script while another thread sends
 * commands. Opens, closes and address queries arrive by a second table, which AttachAt hands to
 * the platform.
 */
#include "tests/doubles/scripted_device.h"

#include <algorithm>
#include <cstring>

#include "platform/control.h"

namespace qm::platform {

ScriptedAnswer ScriptedAnswer::Data(std::vector<std::uint8_t> bytes) {
  ScriptedAnswer answer;
  answer.dataIn = std::move(bytes);
  return answer;
}

ScriptedAnswer ScriptedAnswer::Check(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
  qm_scsi_outcome outcome{};
  qm_set_sense(&outcome, key, asc, ascq);
  ScriptedAnswer answer;
  // Status and sense both come from what qm_set_sense wrote, so the two cannot disagree.
  answer.status = outcome.status;
  answer.sense.assign(outcome.sense, outcome.sense + outcome.sense_length);
  return answer;
}

ScriptedAnswer ScriptedAnswer::Undelivered() {
  ScriptedAnswer answer;
  answer.undelivered = true;
  return answer;
}

const qm_device_ops ScriptedDevice::kOps = {&ScriptedDevice::ExecuteEntry};
// The entries answer open, close and address query. The last gives just yes or no; the address
// itself lies in the fields that SetAddress fills.
const qm_device_access ScriptedDevice::kAccess = {
    [](qm_device* self, int readWrite) { return Owner(self).Open(readWrite != 0) ? 1 : 0; },
    [](qm_device* self) { Owner(self).Closed(); },
    [](qm_device* self) { return Owner(self).refuseAddress_ ? 0 : 1; }};

ScriptedDevice::ScriptedDevice(const char* description) {
  embedded_.base = qm_device{&kOps, 0, 0, 0, 0, description};
  // Owner() casts the qm_device pointer back to Embedded, which works because base is its first
  // member.
  embedded_.owner = this;
}

ScriptedDevice::~ScriptedDevice() { Detach(); }

bool ScriptedDevice::AttachAt(char letter) {
  // Giving up the old letter first means that a failed attach leaves the device at no letter at
  // all.
  Detach();
  if (!qm_attach_device_with_access(letter, Device(), &kAccess)) return false;
  attachedAt_ = letter;
  return true;
}

void ScriptedDevice::Detach() {
  // Another device may hold the letter by now; the comparison keeps that one attached.
  if (attachedAt_ != 0 && qm_device_at(attachedAt_) == Device()) qm_detach_device(attachedAt_);
  attachedAt_ = 0;
}

void ScriptedDevice::Answer(std::uint8_t operationCode, ScriptedAnswer answer) {
  std::lock_guard guard(lock_);
  table_[operationCode] = std::move(answer);
}

void ScriptedDevice::AnswerNext(ScriptedAnswer answer) {
  std::lock_guard guard(lock_);
  queued_.push_back(std::move(answer));
}

void ScriptedDevice::SetDefault(ScriptedAnswer answer) {
  std::lock_guard guard(lock_);
  default_ = std::move(answer);
}

void ScriptedDevice::SetAddress(std::uint8_t port, std::uint8_t path, std::uint8_t target, std::uint8_t lun) {
  embedded_.base.port = port;
  embedded_.base.path = path;
  embedded_.base.target = target;
  embedded_.base.lun = lun;
}

std::vector<ScriptedCommand> ScriptedDevice::Commands() const {
  std::lock_guard guard(lock_);
  return commands_;
}

void ScriptedDevice::ClearCommands() {
  std::lock_guard guard(lock_);
  commands_.clear();
}

int ScriptedDevice::Opens() const {
  std::lock_guard guard(lock_);
  return opens_;
}

int ScriptedDevice::OpenHandles() const {
  std::lock_guard guard(lock_);
  return openHandles_;
}

bool ScriptedDevice::Open(bool readWrite) {
  // A refused open returns before the counters, so it needs no matching Closed.
  if (refuseOpen_ || (readWrite && refuseReadWrite_)) return false;
  std::lock_guard guard(lock_);
  ++opens_;
  ++openHandles_;
  return true;
}

void ScriptedDevice::Closed() {
  std::lock_guard guard(lock_);
  --openHandles_;
}

int ScriptedDevice::ExecuteEntry(qm_device* self, const qm_scsi_command* command, qm_scsi_outcome* outcome) {
  if (command == nullptr || outcome == nullptr) return -1;
  return Owner(self).Execute(*command, *outcome);
}

ScriptedAnswer ScriptedDevice::NextAnswer(std::uint8_t operationCode) {
  // Execute already holds lock_, which is not recursive, so this must not lock. A queued answer is
  // moved out and serves once; table and default answers are copied and serve again.
  if (!queued_.empty()) {
    ScriptedAnswer answer = std::move(queued_.front());
    queued_.pop_front();
    return answer;
  }
  auto found = table_.find(operationCode);
  return found != table_.end() ? found->second : default_;
}

int ScriptedDevice::Execute(const qm_scsi_command& command, qm_scsi_outcome& outcome) {
  std::lock_guard guard(lock_);
  // A missing or empty CDB is looked up as operation code 0.
  const std::uint8_t operationCode = command.cdb_length > 0 && command.cdb ? command.cdb[0] : 0;
  ScriptedAnswer answer = NextAnswer(operationCode);
  // Leaves before the recording: Commands() does not show the command and the outcome stays
  // untouched, but a queued answer is used up.
  if (answer.undelivered) return -1;

  ScriptedCommand received;
  if (command.cdb) received.cdb.assign(command.cdb, command.cdb + command.cdb_length);
  received.direction = command.direction;
  received.dataLength = command.data_length;
  received.timeoutSeconds = command.timeout_seconds;
  received.dataAddress = command.data;
  const auto* data = static_cast<const std::uint8_t*>(command.data);
  if (command.direction == QM_DATA_OUT && data && command.data_length > 0) received.dataOut.assign(data, data + command.data_length);
  commands_.push_back(std::move(received));

  outcome.status = answer.status;
  outcome.sense_length = static_cast<std::uint8_t>(std::min(answer.sense.size(), sizeof outcome.sense));
  if (outcome.sense_length > 0) std::memcpy(outcome.sense, answer.sense.data(), outcome.sense_length);
  std::uint32_t transferred = 0;
  if (command.direction == QM_DATA_IN && command.data) {
    transferred = static_cast<std::uint32_t>(std::min<std::size_t>(answer.dataIn.size(), command.data_length));
    if (transferred > 0) std::memcpy(command.data, answer.dataIn.data(), transferred);
  } else if (command.direction == QM_DATA_OUT) {
    transferred = command.data_length;
  }
  // Host asks for 36 bytes and the script has 8: 8 are copied, residual 28. Data out counts as
  // taken whole, residual 0.
  outcome.residual = command.data_length - transferred;
  return 0;
}

}  // namespace qm::platform
