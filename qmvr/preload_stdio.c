/* The drive opened through the C library's streams and posix_spawn under `qmvr run`. The C
 * library opens and reads their files by its own inner calls, which no preload library sees:
 * so a stream of the drive (fopen, freopen, fdopen of a descriptor of it, a standard input
 * that is the drive) is a cookie stream whose reads and seeks are the drive's, and an open
 * file action of posix_spawn opens the drive in the parent and hands it to the child as a
 * dup2 action. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "qmvr/preload.h"

#define EXPORT __attribute__((visibility("default")))

/* The next definition of a symbol, looked up once. */
#define REAL(name, type)                  \
  static __typeof__((type)0) real_##name; \
  if (!real_##name) real_##name = (type)dlsym(RTLD_NEXT, #name)

/* ---- streams ---------------------------------------------------------------------------- */

static int DescriptorOf(void* cookie) { return (int)(intptr_t)cookie; }

static ssize_t StreamRead(void* cookie, char* buffer, size_t size) {
  return qmvr_read(DescriptorOf(cookie), buffer, size, UINT64_MAX);
}

/* As write(2) of the block device: refused. */
static ssize_t StreamWrite(void* cookie, const char* buffer, size_t size) {
  (void)cookie, (void)buffer, (void)size;
  errno = EROFS;
  return -1;
}

static int StreamSeek(void* cookie, off64_t* offset, int whence) {
  off64_t at = qmvr_seek(DescriptorOf(cookie), *offset, whence);
  if (at < 0) return -1;
  *offset = at;
  return 0;
}

static int StreamClose(void* cookie) { return close(DescriptorOf(cookie)); }

/* A stream of the drive's descriptor `fd` in `mode`. Its fileno is `fd`, so that a program's
 * ioctls and fstat on it reach the drive as they would with a stream of the device; reading,
 * seeking and closing go through the cookie, never through the C library's inner calls. */
static FILE* StreamOfDrive(int fd, const char* mode) {
  static const cookie_io_functions_t kDrive = {StreamRead, StreamWrite, StreamSeek, StreamClose};
  FILE* stream = fopencookie((void*)(intptr_t)fd, mode, kDrive);
  if (stream != NULL) stream->_fileno = fd;
  return stream;
}

/* The open(2) flags of an fopen mode; -1 when the mode is none. */
static int FlagsOfMode(const char* mode) {
  int flags;
  switch (mode[0]) {
    case 'r':
      flags = O_RDONLY;
      break;
    case 'w':
      flags = O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case 'a':
      flags = O_WRONLY | O_CREAT | O_APPEND;
      break;
    default:
      return -1;
  }
  for (const char* c = mode + 1; *c && *c != ','; ++c) {
    if (*c == '+') flags = (flags & ~(O_RDONLY | O_WRONLY)) | O_RDWR;
    if (*c == 'e') flags |= O_CLOEXEC;
    if (*c == 'x') flags |= O_EXCL;
  }
  return flags;
}

/* Opens the drive as a new stream; on failure NULL with errno. */
static FILE* OpenStream(int kind, const char* mode) {
  int flags = FlagsOfMode(mode);
  if (flags < 0) {
    errno = EINVAL;
    return NULL;
  }
  int fd = qmvr_open_drive(kind, flags);
  if (fd < 0) return NULL;
  FILE* stream = StreamOfDrive(fd, mode);
  if (stream == NULL) {
    int error = errno;
    close(fd);
    errno = error;
  }
  return stream;
}

EXPORT FILE* fopen(const char* path, const char* mode) {
  int kind = qmvr_kind_of_path(AT_FDCWD, path, 1, NULL);
  if (kind >= 0) return OpenStream(kind, mode);
  REAL(fopen, FILE* (*)(const char*, const char*));
  return real_fopen(QMVR_SYSFS(path), mode);
}

EXPORT FILE* fopen64(const char* path, const char* mode) {
  int kind = qmvr_kind_of_path(AT_FDCWD, path, 1, NULL);
  if (kind >= 0) return OpenStream(kind, mode);
  REAL(fopen64, FILE* (*)(const char*, const char*));
  return real_fopen64(QMVR_SYSFS(path), mode);
}

EXPORT FILE* fdopen(int fd, const char* mode) {
  if (qmvr_is_drive(fd)) return StreamOfDrive(fd, mode);
  REAL(fdopen, FILE* (*)(int, const char*));
  return real_fdopen(fd, mode);
}

/* freopen onto the drive: the stream is closed and the drive opened on its descriptor number,
 * as the C library does, but as a stream of its own; a standard stream (stdin, stdout, stderr)
 * is made that stream, and any other stream's caller must use the stream returned. */
static FILE* ReopenOnDrive(int kind, const char* mode, FILE* stream) {
  int number = fileno(stream);
  int flags = FlagsOfMode(mode);
  fclose(stream);
  if (flags < 0) {
    errno = EINVAL;
    return NULL;
  }
  int fd = qmvr_open_drive(kind, flags);
  if (fd < 0) return NULL;
  if (number >= 0 && number != fd) {
    if (dup3(fd, number, flags & O_CLOEXEC) < 0) {
      int error = errno;
      close(fd);
      errno = error;
      return NULL;
    }
    close(fd);
    fd = number;
  }
  FILE* opened = StreamOfDrive(fd, mode);
  if (opened == NULL) return NULL;
  if (stream == stdin)
    stdin = opened;
  else if (stream == stdout)
    stdout = opened;
  else if (stream == stderr)
    stderr = opened;
  return opened;
}

EXPORT FILE* freopen(const char* path, const char* mode, FILE* stream) {
  int kind = qmvr_kind_of_path(AT_FDCWD, path, 1, NULL);
  if (kind >= 0) return ReopenOnDrive(kind, mode, stream);
  REAL(freopen, FILE* (*)(const char*, const char*, FILE*));
  return real_freopen(QMVR_SYSFS(path), mode, stream);
}

EXPORT FILE* freopen64(const char* path, const char* mode, FILE* stream) {
  int kind = qmvr_kind_of_path(AT_FDCWD, path, 1, NULL);
  if (kind >= 0) return ReopenOnDrive(kind, mode, stream);
  REAL(freopen64, FILE* (*)(const char*, const char*, FILE*));
  return real_freopen64(QMVR_SYSFS(path), mode, stream);
}

/* A program whose standard input is the drive (`program < /dev/sr0`) reads it through stdin. */
__attribute__((constructor)) static void StandardInputOfDrive(void) {
  if (getenv(QMVR_SOCKET_ENV) == NULL || !qmvr_is_drive(STDIN_FILENO)) return;
  FILE* stream = StreamOfDrive(STDIN_FILENO, "r");
  if (stream != NULL) stdin = stream;
}

/* ---- posix_spawn ------------------------------------------------------------------------ */

/* The drive's descriptors opened for the open actions of a file-actions object: kept (close
 * on exec) until the object is destroyed, each handed to the child by a dup2 action. */
struct SpawnOpen {
  const posix_spawn_file_actions_t* actions;
  int fd;
  struct SpawnOpen* next;
};

static struct SpawnOpen* spawnOpens = NULL;
static pthread_mutex_t spawnOpensLock = PTHREAD_MUTEX_INITIALIZER;

static int Remember(const posix_spawn_file_actions_t* actions, int fd) {
  struct SpawnOpen* entry = malloc(sizeof *entry);
  if (entry == NULL) return ENOMEM;
  entry->actions = actions;
  entry->fd = fd;
  pthread_mutex_lock(&spawnOpensLock);
  entry->next = spawnOpens;
  spawnOpens = entry;
  pthread_mutex_unlock(&spawnOpensLock);
  return 0;
}

static void CloseRemembered(const posix_spawn_file_actions_t* actions) {
  pthread_mutex_lock(&spawnOpensLock);
  for (struct SpawnOpen** link = &spawnOpens; *link != NULL;) {
    struct SpawnOpen* entry = *link;
    if (entry->actions != actions) {
      link = &entry->next;
      continue;
    }
    *link = entry->next;
    close(entry->fd);
    free(entry);
  }
  pthread_mutex_unlock(&spawnOpensLock);
}

/* The drive is opened now rather than in the child, so a failure to open it (EBUSY of an
 * exclusive open) is this call's error. */
static int SpawnOpenDrive(posix_spawn_file_actions_t* actions, int fd, int kind, int flags) {
  if (fd < 0) return EBADF;
  int saved = errno;
  int opened = qmvr_open_drive(kind, flags | O_CLOEXEC);
  int error = opened < 0 ? errno : 0;
  if (opened == fd) { /* a dup2 onto itself would keep close-on-exec */
    int moved = fcntl(opened, F_DUPFD_CLOEXEC, fd + 1);
    error = moved < 0 ? errno : 0;
    close(opened);
    opened = moved;
  }
  if (error == 0) error = posix_spawn_file_actions_adddup2(actions, opened, fd);
  if (error == 0) error = Remember(actions, opened);
  if (error != 0 && opened >= 0) close(opened);
  errno = saved;
  return error;
}

EXPORT int posix_spawn_file_actions_addopen(posix_spawn_file_actions_t* actions, int fd, const char* path, int flags,
                                            mode_t mode) {
  int kind = qmvr_kind_of_path(AT_FDCWD, path, !(flags & O_NOFOLLOW), NULL);
  if (kind >= 0) return SpawnOpenDrive(actions, fd, kind, flags);
  REAL(posix_spawn_file_actions_addopen, int (*)(posix_spawn_file_actions_t*, int, const char*, int, mode_t));
  return real_posix_spawn_file_actions_addopen(actions, fd, QMVR_SYSFS(path), flags, mode);
}

EXPORT int posix_spawn_file_actions_destroy(posix_spawn_file_actions_t* actions) {
  CloseRemembered(actions);
  REAL(posix_spawn_file_actions_destroy, int (*)(posix_spawn_file_actions_t*));
  return real_posix_spawn_file_actions_destroy(actions);
}
