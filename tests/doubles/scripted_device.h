// A scripted SCSI device for tests: it records every command it receives and answers each
// from a script — answers queued for the next commands first, then a table by operation
// code, then a default answer (GOOD, no data). It can also refuse to be opened for
// reading and writing, refuse the address query, and refuse commands before they reach it
// (the pass-through request then fails, as for a device that is gone). The refusals and the
// counts of opens hold for the device attached by AttachAt.
//
//   qm::platform::ScriptedDevice drive;
//   drive.Answer(0x12, ScriptedAnswer::Data({0x05, 0x80, ...}));      // INQUIRY
//   drive.Answer(0x00, ScriptedAnswer::Check(0x02, 0x3A, 0x00));      // no medium
//   drive.AttachAt('D');                                               // detached again on destruction
//   ... drive.Commands()[0].cdb ...
#ifndef QM_TESTS_DOUBLES_SCRIPTED_DEVICE_H
#define QM_TESTS_DOUBLES_SCRIPTED_DEVICE_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "platform/control.h"
#include "platform/device.h"
#include "platform/win_types.h"

namespace qm::platform {

// One command as the device received it.
struct ScriptedCommand {
  std::vector<std::uint8_t> cdb;   // cdb_length bytes
  std::uint8_t direction = QM_DATA_NONE;
  std::uint32_t dataLength = 0;    // the length the host asked for
  std::vector<std::uint8_t> dataOut;  // the bytes sent, for QM_DATA_OUT
  const void* dataAddress = nullptr;  // where the host's data buffer lay
  std::uint32_t timeoutSeconds = 0;
};

// How the device answers one command.
struct ScriptedAnswer {
  std::uint8_t status = QM_STATUS_GOOD;
  std::vector<std::uint8_t> sense;   // returned with the status (at most 32 bytes)
  std::vector<std::uint8_t> dataIn;  // copied to the host, cut to the length it asked for
  bool undelivered = false;          // the command never reaches the device

  static ScriptedAnswer Good() { return {}; }
  static ScriptedAnswer Data(std::vector<std::uint8_t> bytes);
  // CHECK CONDITION with fixed-format sense data.
  static ScriptedAnswer Check(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq);
  static ScriptedAnswer Undelivered();
};

class ScriptedDevice {
 public:
  explicit ScriptedDevice(const char* description = "scripted");
  ~ScriptedDevice();  // detaches the device if it is still attached where AttachAt put it
  ScriptedDevice(const ScriptedDevice&) = delete;
  ScriptedDevice& operator=(const ScriptedDevice&) = delete;

  // The device to attach (control.h) or to hand to a scripted ASPI unit.
  qm_device* Device() { return &embedded_.base; }
  // Attaches the device at the letter; false when the letter is taken.
  bool AttachAt(char letter);
  void Detach();

  // Answers every command with this operation code (byte 0 of the CDB).
  void Answer(std::uint8_t operationCode, ScriptedAnswer answer);
  // Answers the next command, whatever it is, before the table is asked; queued in order.
  void AnswerNext(ScriptedAnswer answer);
  // Answers whatever neither the queue nor the table answers.
  void SetDefault(ScriptedAnswer answer);

  // What an address query reports.
  void SetAddress(std::uint8_t port, std::uint8_t path, std::uint8_t target, std::uint8_t lun);
  // Opens for reading and writing fail; opens for reading only still work.
  void RefuseReadWriteOpen(bool refuse) { refuseReadWrite_ = refuse; }
  // Every open fails.
  void RefuseOpen(bool refuse) { refuseOpen_ = refuse; }
  void RefuseAddressQuery(bool refuse) { refuseAddress_ = refuse; }

  std::vector<ScriptedCommand> Commands() const;
  void ClearCommands();
  // Opens of the device ("\\.\X:") that succeeded, read/write or read-only, and the
  // handles still open.
  int Opens() const;
  int OpenHandles() const;

 private:
  struct Embedded {
    qm_device base;
    ScriptedDevice* owner;
  };
  static int ExecuteEntry(qm_device* self, const qm_scsi_command* command, qm_scsi_outcome* outcome);
  static const qm_device_ops kOps;
  // Opens, closes and address queries, as the platform asks them of a device attached with
  // its access (qm_attach_device_with_access).
  static const qm_device_access kAccess;
  static ScriptedDevice& Owner(qm_device* self) { return *reinterpret_cast<Embedded*>(self)->owner; }
  bool Open(bool readWrite);
  void Closed();
  int Execute(const qm_scsi_command& command, qm_scsi_outcome& outcome);
  ScriptedAnswer NextAnswer(std::uint8_t operationCode);

  Embedded embedded_;
  char attachedAt_ = 0;
  std::atomic<bool> refuseReadWrite_{false};
  std::atomic<bool> refuseOpen_{false};
  std::atomic<bool> refuseAddress_{false};
  mutable std::mutex lock_;
  std::deque<ScriptedAnswer> queued_;
  std::map<std::uint8_t, ScriptedAnswer> table_;
  ScriptedAnswer default_;
  std::vector<ScriptedCommand> commands_;
  int opens_ = 0;
  int openHandles_ = 0;
};

}  // namespace qm::platform

#endif
