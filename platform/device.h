/* One SCSI device behind a drive letter: a real drive (SG_IO), a virtual recorder or a
 * scripted test device. The platform turns each pass-through request into one call of
 * `execute`, as the operating system turns it into one request to the drive. */
#ifndef QM_PLATFORM_DEVICE_H
#define QM_PLATFORM_DEVICE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum qm_data_direction {
  QM_DATA_NONE = 0,
  QM_DATA_IN = 1,  /* from the drive to the host */
  QM_DATA_OUT = 2, /* from the host to the drive */
};

/* SCSI status bytes (SAM). */
enum qm_scsi_status {
  QM_STATUS_GOOD = 0x00,
  QM_STATUS_CHECK_CONDITION = 0x02,
  QM_STATUS_BUSY = 0x08,
};

typedef struct qm_scsi_command {
  const uint8_t* cdb;
  uint8_t cdb_length; /* 6, 10, 12 or 16 */
  uint8_t direction;  /* enum qm_data_direction */
  void* data;         /* data_length bytes; read for QM_DATA_OUT, filled for QM_DATA_IN */
  uint32_t data_length;
  uint32_t timeout_seconds;
} qm_scsi_command;

typedef struct qm_scsi_outcome {
  uint8_t status;       /* enum qm_scsi_status */
  uint8_t sense_length; /* valid bytes of sense, 0 unless CHECK CONDITION */
  uint8_t sense[32];    /* fixed-format sense data (response code 0x70) */
  uint32_t residual;    /* data_length minus the bytes actually transferred */
} qm_scsi_outcome;

typedef struct qm_device qm_device;

typedef struct qm_device_ops {
  /* Runs one command. Returns 0 when the command reached the device (its result is in
   * `outcome`), non-zero when it could not be delivered at all. `outcome` is zeroed by the
   * caller. */
  int (*execute)(qm_device* self, const qm_scsi_command* command, qm_scsi_outcome* outcome);
} qm_device_ops;

/* Implementations embed this as their first member. */
struct qm_device {
  const qm_device_ops* ops;
  /* The address the device reports to an address query. */
  uint8_t port, path, target, lun;
  /* What a person sees, e.g. "/dev/sr0" or "virtual". Not owned by the platform. */
  const char* description;
};

/* Fills fixed-format sense data (response code 0x70, additional length 10) into `outcome`
 * and sets CHECK CONDITION. */
#if defined(__GNUC__)
__attribute__((visibility("default")))
#endif
void qm_set_sense(qm_scsi_outcome* outcome, uint8_t key, uint8_t asc, uint8_t ascq);

#ifdef __cplusplus
}
#endif

#endif
