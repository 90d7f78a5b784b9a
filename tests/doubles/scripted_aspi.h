// A scripted ASPI module for tests: host adapters, units at (adapter, target, lun) with a
// device type and disk information, and execute-SCSI-command requests run on a unit's
// device (a ScriptedDevice, say). It installs itself as "WNASPI32.DLL" while it lives;
// one at a time.
//
//   qm::platform::ScriptedAspi aspi;                  // one adapter with 8 targets
//   aspi.AddUnit({.adapter = 0, .target = 1, .lun = 0, .driveNumber = 3, .device = drive.Device()});
//   aspi.SetCompletion(ScriptedAspi::Completion::Pending);   // the next request stays pending
//   ... aspi.CompletePending();                        // completes it later
#ifndef QM_TESTS_DOUBLES_SCRIPTED_ASPI_H
#define QM_TESTS_DOUBLES_SCRIPTED_ASPI_H

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/device.h"
#include "platform/win_aspi.h"
#include "platform/win_types.h"

namespace qm::platform {

// The execute-SCSI-command request block as ASPI reads it (80 bytes on 32-bit x86; the
// natural layout of the same fields elsewhere).
struct AspiExecuteBlock {
  std::uint8_t commandCode;
  std::uint8_t status;
  std::uint8_t adapter;
  std::uint8_t flags;
  std::uint32_t reserved4;
  std::uint8_t target;
  std::uint8_t lun;
  std::uint16_t reserved10;
  std::uint32_t dataLength;
  std::uint8_t* data;
  std::uint8_t senseLength;
  std::uint8_t cdbLength;
  std::uint8_t adapterStatus;
  std::uint8_t targetStatus;
  win::HANDLE event;
  std::uint8_t reserved28[20];
  std::uint8_t cdb[16];
  std::uint8_t sense[16];
};

class ScriptedAspi {
 public:
  struct Adapter {
    std::uint8_t inquiryStatus = win::SS_COMP;
    std::uint8_t maxTargets = 8;  // byte 45 of the inquiry block
  };
  struct Unit {
    std::uint8_t adapter = 0;
    std::uint8_t target = 0;
    std::uint8_t lun = 0;
    std::uint8_t deviceTypeStatus = win::SS_COMP;
    std::uint8_t deviceType = win::DTYPE_CDROM;
    std::uint8_t diskInfoResult = win::SS_COMP;  // what SendASPI32Command returns for it
    std::uint8_t diskFlags = 0;
    std::uint8_t driveNumber = 3;  // 0 = A
    qm_device* device = nullptr;   // runs the unit's commands; null: every command is GOOD
  };
  // How an execute request completes.
  enum class Completion {
    Returned,  // SendASPI32Command returns the final status (and signals the event)
    Signalled, // it completes the request, signals the event and returns SS_PENDING
    Pending,   // it returns SS_PENDING; the request completes only by CompletePending
  };
  // One request block as the module received it.
  struct Received {
    std::uint8_t commandCode, adapter, target, lun;
  };

  ScriptedAspi();   // installs itself, with one adapter
  ~ScriptedAspi();  // uninstalls itself
  ScriptedAspi(const ScriptedAspi&) = delete;
  ScriptedAspi& operator=(const ScriptedAspi&) = delete;

  // GetASPI32SupportInfo's answer; by default SS_COMP << 8 | the number of adapters.
  void SetSupportInfo(std::uint32_t value);
  void SetAdapters(std::vector<Adapter> adapters);
  void AddUnit(Unit unit);
  void SetCompletion(Completion completion);
  // Whether an abort request completes a pending request (with SS_ABORTED).
  void HonourAbort(bool honour);

  // Completes the request kept pending: runs it on its unit's device, writes the result
  // into its request block and signals its event. False when none is pending.
  bool CompletePending();
  bool HasPending() const;

  std::vector<Received> Requests() const;
  // Copies of the execute blocks as they arrived.
  std::vector<AspiExecuteBlock> Executed() const;
  int Aborts() const;

 private:
  static std::uint32_t SupportInfoEntry();
  static std::uint32_t SendEntry(void* block);
  std::uint32_t SupportInfo();
  std::uint32_t Send(std::uint8_t* block);
  std::uint8_t Inquiry(std::uint8_t* block);
  std::uint8_t DeviceType(std::uint8_t* block);
  std::uint8_t DiskInfo(std::uint8_t* block);
  std::uint8_t Execute(AspiExecuteBlock* block);
  std::uint8_t Abort(std::uint8_t* block);
  // Runs the request on its unit and writes the result into the block.
  std::uint8_t Complete(AspiExecuteBlock* block, std::uint8_t status);
  const Unit* FindUnit(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun) const;

  mutable std::recursive_mutex lock_;
  bool supportInfoSet_ = false;
  std::uint32_t supportInfo_ = 0;
  std::vector<Adapter> adapters_;
  std::vector<Unit> units_;
  Completion completion_ = Completion::Returned;
  bool honourAbort_ = false;
  AspiExecuteBlock* pending_ = nullptr;
  std::vector<Received> requests_;
  std::vector<AspiExecuteBlock> executed_;
  int aborts_ = 0;
};

}  // namespace qm::platform

#endif
