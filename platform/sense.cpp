#include <cstring>

#include "platform/device.h"

extern "C" void qm_set_sense(qm_scsi_outcome* outcome, uint8_t key, uint8_t asc, uint8_t ascq) {
  outcome->status = QM_STATUS_CHECK_CONDITION;
  std::memset(outcome->sense, 0, sizeof outcome->sense);
  outcome->sense[0] = 0x70;  // current error, fixed format
  outcome->sense[2] = key & 0x0F;
  outcome->sense[7] = 10;  // additional sense length
  outcome->sense[12] = asc;
  outcome->sense[13] = ascq;
  outcome->sense_length = 18;
}
