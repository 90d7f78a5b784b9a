/* What the parts of the preload library of `qmvr run` give each other: preload.c owns the
 * connection to the drive server and the C library's entry points; preload_cdrom.c answers
 * the CD-ROM and DVD ioctls of the block device from the drive's MMC answers. */
#ifndef QM_QMVR_PRELOAD_H
#define QM_QMVR_PRELOAD_H

#include <stdint.h>

#include "qmvr/wire.h"

/* One data-in (or no-data) SCSI command on the drive's connection `fd`, as the sr driver
 * sends the commands of its own ioctls. Returns 0 when it ended GOOD, else the errno the
 * driver makes of the outcome (ENOMEDIUM when not ready, EOPNOTSUPP for an unknown operation
 * code, EIO for any other refusal). *got (when not NULL) is how many bytes came back. */
int qmvr_command(int fd, const uint8_t* cdb, uint8_t cdbLength, void* data, uint32_t length, uint32_t* got);

/* Answers `request` when it is one of the CD-ROM or DVD ioctls answered from the drive's MMC
 * answers: returns 1 and sets *result (the ioctl's result, errno set when it is -1), else 0. */
int qmvr_cdrom_ioctl(int fd, unsigned long request, void* arg, int* result);

#endif
