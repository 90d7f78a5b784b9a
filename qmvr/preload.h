/* What the parts of the preload library of `qmvr run` give each other: preload.c owns the
 * connection to the drive server and the C library's entry points of descriptors and paths;
 * preload_cdrom.c answers the CD-ROM and DVD ioctls of the block device from the drive's MMC
 * answers; preload_stdio.c opens the drive for the C library's streams and for posix_spawn;
 * preload_sysfs.c reads the drive's entries of /sys from the run's folder. */
#ifndef QM_QMVR_PRELOAD_H
#define QM_QMVR_PRELOAD_H

#include <limits.h>
#include <stdint.h>
#include <sys/types.h>

#include "qmvr/wire.h"

/* The kind of device (enum qmvr_kind) that `path`, relative to the folder `dirfd` (AT_FDCWD:
 * the working folder), opens when it leads to the drive, -1 otherwise; a last symbolic link
 * is followed when `followLast`. The drive's name goes to `resolved` (PATH_MAX bytes) when
 * that is not NULL. */
int qmvr_kind_of_path(int dirfd, const char* path, int followLast, char* resolved);

/* Opens the drive as open(2) with `flags` would: a new descriptor, or -1 and errno. */
int qmvr_open_drive(int kind, int flags);

/* Whether `fd` is a descriptor of the drive. */
int qmvr_is_drive(int fd);

/* read(2) of the drive at `position` (UINT64_MAX: at the descriptor's own position, which
 * moves) and lseek(2) of it. */
ssize_t qmvr_read(int fd, void* buffer, size_t count, uint64_t position);
off64_t qmvr_seek(int fd, off64_t offset, int whence);

/* One data-in (or no-data) SCSI command on the drive's connection `fd`, as the sr driver
 * sends the commands of its own ioctls. Returns 0 when it ended GOOD, else the errno the
 * driver makes of the outcome (ENOMEDIUM when not ready, EOPNOTSUPP for an unknown operation
 * code, EIO for any other refusal). *got (when not NULL) is how many bytes came back. */
int qmvr_command(int fd, const uint8_t* cdb, uint8_t cdbLength, void* data, uint32_t length, uint32_t* got);

/* Answers `request` when it is one of the CD-ROM or DVD ioctls answered from the drive's MMC
 * answers: returns 1 and sets *result (the ioctl's result, errno set when it is -1), else 0. */
int qmvr_cdrom_ioctl(int fd, unsigned long request, void* arg, int* result);

/* The path to use for `path`: where the run keeps it when it is one of the drive's entries
 * of sysfs (written to `room`, PATH_MAX bytes), else `path` itself. */
const char* qmvr_sysfs_path(const char* path, char* room);

/* A resolved path inside the run's sysfs entries named as the program knows it (under /sys),
 * rewritten in place; `resolved` is returned. */
char* qmvr_sysfs_unmapped(char* resolved);

/* `path` as the C library is to be asked for it (see qmvr_sysfs_path), valid in the block. */
#define QMVR_SYSFS(path) qmvr_sysfs_path((path), (char[PATH_MAX]){0})

#endif
