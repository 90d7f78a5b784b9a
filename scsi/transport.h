// The ScsiTransport component: finds the optical drives (through ASPI on the 95 family,
// by drive letter on the NT family), selects one by letter, and executes request blocks
// on it through ASPI or the system's SCSI pass-through requests. Other components reach
// it only through scsi_transport.h and the host; this header is for its tests.
#ifndef QM_SCSI_TRANSPORT_H
#define QM_SCSI_TRANSPORT_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "package/component.h"
#include "platform/win.h"
#include "scsi/scsi_transport.h"

namespace qm {

class Transport final : public Singleton<Transport, ScsiTransport> {
 public:
  static constexpr std::size_t kMaxDrives = 23;              // letters D to Z
  static constexpr win::DWORD kCompletionWaitMs = 8000;      // wait for an ASPI request
  static constexpr win::ULONG kPassThroughTimeoutSeconds = 2000;
  // The buffered form sends the 80-byte header and the data together in the 65,535-byte
  // staging buffer, so 65,535 − 80 bytes of data fit; a longer transfer goes direct.
  static constexpr std::uint32_t kMaxBufferedData = 65455;
  static constexpr std::uint8_t kSenseAreaLength = 32;       // sense asked of a pass-through request
  static constexpr std::uint32_t kAspiStagingSize = 65535;   // data staged for an ASPI request

  Transport() = default;

  bool QM_CALL Init() override;
  bool QM_CALL Prepare() override;
  bool QM_CALL SelectDrive(std::uint32_t letter) override;
  std::uint32_t QM_CALL GetDriveLetters(std::uint8_t* out) override;
  bool QM_CALL Execute(ScsiRequest* request) override;
  void QM_CALL SetUseAspi(std::uint32_t useAspi) override;

  // State, for tests.
  std::int32_t FailureCount() const { return failureCount_; }
  std::uint32_t DriveCount() const { return driveCount_; }
  bool PassThroughMode() const { return passThroughMode_ != 0; }
  const DriveAddress& Drive(std::size_t index) const { return drives_[index]; }
  // ASPI requests still pending after their wait, kept until ASPI completes them.
  static std::size_t ParkedAspiRequests();

 protected:
  friend class Destroyable<Transport, ScsiTransport>;
  ~Transport();

 public:
  struct AspiSlot;

 private:
  struct Staging;

  void EnumerateThroughAspi();
  bool IsListedAspiCdRom(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun, std::uint8_t* driveNumber);
  void EnumerateByLetter();
  void AddDrive(DriveAddress address);
  void CloseSelection();

  // ASPI: sends the request and waits for it. False when it is still pending after the
  // wait; its slot then keeps `event` until ASPI completes it.
  bool SendThroughAspi(ScsiRequest* request, win::HANDLE event);
  // Pass-through: sends the request in the buffered form, then if needed the direct form;
  // returns the ASPI status (1 or 4) and stores it in the request.
  std::uint8_t SendPassThrough(ScsiRequest* request);
  std::uint8_t SendBuffered(ScsiRequest* request);
  std::uint8_t SendDirect(ScsiRequest* request);
  template <class Area>
  std::uint8_t Evaluate(bool delivered, const Area& area, ScsiRequest* request);
  void ReopenDevice();
  static void Park(AspiSlot* slot);
  // Frees the parked slots whose requests ASPI has completed since.
  static void SweepParkedSlots();

  win::GetASPI32SupportInfoFn getSupportInfo_ = nullptr;
  win::SendASPI32CommandFn sendCommand_ = nullptr;
  bool useAspi_ = false;
  win::BOOL passThroughMode_ = 0;
  std::uint32_t driveCount_ = 0;
  std::uint8_t openLetter_ = 0;
  std::int32_t failureCount_ = 0;
  std::array<DriveAddress, kMaxDrives> drives_{};
  std::int32_t selected_ = -1;
  win::HANDLE device_ = nullptr;
  std::unique_ptr<Staging> staging_;
  std::unique_ptr<AspiSlot> aspiSlot_;  // allocated at the first ASPI request
};

}  // namespace qm

#endif
