/* The messages between the preload library (in the burning program) and the drive server
 * (in qmvr run) over their UNIX stream socket. One connection is one open of the device:
 * it has its own file position, and its locks and its exclusive hold of the drive go with it.
 * One connection serves every descriptor of that open (dup, fork, exec), so the processes and
 * threads that share it take turns: each request and its answer are one exchange, made while
 * holding an flock of the connection's turn file beside the socket (QMVR_TURN_PREFIX and the
 * socket's inode number).
 *
 * Request: a 48-byte header, then for a SCSI command sending data its data.
 *   0      operation (enum qmvr_op)
 *   1      SCSI: data direction (QM_DATA_*); SEEK: whence; HELLO: device kind; LOCK: lock
 *   2      SCSI: CDB length
 *   3      LOCK: 1 when the caller does not wait; HELLO: 1 when opened exclusively (O_EXCL)
 *   4..7   SCSI: data length; READ: bytes wanted
 *   8..15  READ: position (all ones: the connection's own); SEEK: offset (two's complement)
 *   16..31 SCSI: the CDB
 *   32..35 SCSI: time-out in seconds
 *   36..39 LOCK: the process that asks (owner of record locks)
 * Answer: a 48-byte header and 32 bytes of sense, then the data that came back.
 *   0      SCSI status
 *   1      valid bytes of sense
 *   4..7   SCSI: residual
 *   8..11  data bytes that follow the answer
 *   12..15 errno of the operation, 0 when it succeeded
 *   16..23 SEEK: the new position; SIZE: the size in bytes; LOCK (get): the holder's pid
 *   24     LOCK (get): the conflicting lock (enum qmvr_lock), 0 when none
 *   25     the kind the connection was opened as (enum qmvr_kind)
 * Multi-byte fields are big-endian. */
#ifndef QM_QMVR_WIRE_H
#define QM_QMVR_WIRE_H

#include <stdint.h>

#define QMVR_SOCKET_ENV "QMVR_SOCKET"
/* The files beside the socket that the sharers of a connection lock (flock) for each
 * exchange: the prefix, then the decimal inode number of the connection's socket. */
#define QMVR_TURN_PREFIX "turn-"
/* The folder beside the socket that holds the drive's entries of sysfs, laid out as /sys; the
 * drive's host adapter in it (all of whose folders are the run's) and the drive's SCSI device
 * on that host, where /sys/dev/block/11:0 leads. */
#define QMVR_SYSFS_FOLDER "sys"
#define QMVR_SYSFS_HOST "devices/platform/qmvr"
#define QMVR_SYSFS_DEVICE QMVR_SYSFS_HOST "/host0/target0:0:0/0:0:0:0"
#define QMVR_REQUEST_BYTES 48
#define QMVR_ANSWER_BYTES 48
#define QMVR_SENSE_BYTES 32
#define QMVR_ANSWER_TOTAL (QMVR_ANSWER_BYTES + QMVR_SENSE_BYTES)
/* The largest transfer one message carries (the SG driver's usual limit is far lower). */
#define QMVR_MAX_TRANSFER (16u * 1024u * 1024u)

enum qmvr_op {
  QMVR_OP_HELLO = 1, /* names the device kind the connection was opened as */
  QMVR_OP_SCSI = 2,
  QMVR_OP_READ = 3, /* read(2) of the device: READ(10) of the blocks under the bytes */
  QMVR_OP_SEEK = 4,
  QMVR_OP_SIZE = 5, /* the size of the recorded area, as the block device has it */
  QMVR_OP_LOCK = 6,
};

enum qmvr_kind { QMVR_KIND_BLOCK = 0 /* /dev/sr0 */, QMVR_KIND_SG = 1 /* /dev/sg0 */ };

enum qmvr_lock {
  QMVR_LOCK_NONE = 0,
  QMVR_FLOCK_SHARED = 1,
  QMVR_FLOCK_EXCLUSIVE = 2,
  QMVR_FLOCK_UNLOCK = 3,
  QMVR_RECORD_READ = 4,
  QMVR_RECORD_WRITE = 5,
  QMVR_RECORD_UNLOCK = 6,
  QMVR_RECORD_GET_READ = 7, /* would a read lock be granted? */
  QMVR_RECORD_GET_WRITE = 8,
};

static inline void qmvr_put32(uint8_t* b, uint32_t v) {
  b[0] = (uint8_t)(v >> 24);
  b[1] = (uint8_t)(v >> 16);
  b[2] = (uint8_t)(v >> 8);
  b[3] = (uint8_t)v;
}
static inline uint32_t qmvr_get32(const uint8_t* b) {
  return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
}
static inline void qmvr_put64(uint8_t* b, uint64_t v) {
  qmvr_put32(b, (uint32_t)(v >> 32));
  qmvr_put32(b + 4, (uint32_t)v);
}
static inline uint64_t qmvr_get64(const uint8_t* b) { return (uint64_t)qmvr_get32(b) << 32 | qmvr_get32(b + 4); }

#endif
