// ScsiTransport (class 0x02816C3F): delivers one SCSI command at a time to the selected
// drive, through ASPI or the system's pass-through interface. Operations in slot order.
#ifndef QM_SCSI_SCSI_TRANSPORT_H
#define QM_SCSI_SCSI_TRANSPORT_H

#include <cstdint>

#include "package/component_base.h"
#include "scsi/scsi_request.h"

namespace qm {

class ScsiTransport : public ComponentBase {
 public:
  // slots 0–3: ComponentBase
  virtual bool QM_CALL Prepare() = 0;                                   // 4: always true
  virtual bool QM_CALL SelectDrive(std::uint32_t letter) = 0;           // 5: low byte
  virtual std::uint32_t QM_CALL GetDriveLetters(std::uint8_t* out) = 0;  // 6: ≥ 23 bytes
  virtual bool QM_CALL Execute(ScsiRequest* request) = 0;               // 7
  virtual void QM_CALL SetUseAspi(std::uint32_t useAspi) = 0;           // 8: low byte

 protected:
  ~ScsiTransport() = default;
};

}  // namespace qm

#endif
