/* The preload library of `qmvr run`: in the burning program (and every process it starts)
 * /dev/sr0 and /dev/sg0 are the virtual recorder. Opening one connects to the drive
 * server named by $QMVR_SOCKET; that socket is the file descriptor the program gets, so
 * fork, dup and exec keep it as they keep a device's. A descriptor is the drive's when it
 * is a socket connected to that server (asked of the socket itself, so nothing is kept
 * here that an exec would lose). On it the library answers what Linux answers for an
 * optical drive: the stat family, the SG ioctls and identifiers, the CDROM and BLK ioctls
 * burning programs ask (and readers ask, in preload_cdrom.c), read/pread/lseek as READ(10)
 * of the disc, locks, and the drive's names in a listing of /dev. A path names the drive
 * when it leads there as the kernel resolves it; streams of it are preload_stdio.c's. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/cdrom.h>
#include <linux/fs.h>
#include <poll.h>
#include <pthread.h>
#include <scsi/scsi.h>
#include <scsi/scsi_ioctl.h>
#include <scsi/sg.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include "qmvr/preload.h"
#include "qmvr/wire.h"

#define EXPORT __attribute__((visibility("default")))

/* The next definition of a symbol, looked up once. */
#define REAL(name, type)                                   \
  static __typeof__((type)0) real_##name;                  \
  if (!real_##name) real_##name = (type)dlsym(RTLD_NEXT, #name)

/* The device numbers of the first SCSI CD-ROM (block major 11) and SCSI generic (char
 * major 21) device, and the address the drive reports (host 0, channel 0, id 0, lun 0). */
enum { kSrMajor = 11, kSgMajor = 21, kBlockBytes = 2048, kCdromGid = 24 };

/* The paths that name the drive, and the kind each opens. */
static const struct {
  const char* path;
  int kind;
} kPaths[] = {
    {"/dev/sr0", QMVR_KIND_BLOCK}, {"/dev/scd0", QMVR_KIND_BLOCK}, {"/dev/cdrom", QMVR_KIND_BLOCK},
    {"/dev/cdrw", QMVR_KIND_BLOCK}, {"/dev/dvd", QMVR_KIND_BLOCK},  {"/dev/dvdrw", QMVR_KIND_BLOCK},
    {"/dev/sg0", QMVR_KIND_SG},
};

static int IsDrive(int fd);
static int KindOfDrive(int fd);

/* A descriptor named by path, as a program hands one to another: /dev/fd/N,
 * /proc/self/fd/N, /proc/PID/fd/N (where the links of the first two lead). Returns N, or -1. */
static int DescriptorOfPath(const char* path) {
  char own[32] = "/dev/fd/";
  if (strncmp(path, "/proc/", 6) == 0) snprintf(own, sizeof own, "/proc/%d/fd/", (int)getpid());
  const char* const prefixes[] = {"/dev/fd/", "/proc/self/fd/", own};
  for (size_t i = 0; i < sizeof prefixes / sizeof prefixes[0]; ++i) {
    size_t n = strlen(prefixes[i]);
    if (strncmp(path, prefixes[i], n) != 0 || path[n] == 0) continue;
    char* end = NULL;
    long fd = strtol(path + n, &end, 10);
    if (*end == 0 && fd >= 0 && fd < INT_MAX) return (int)fd;
  }
  return -1;
}

/* The kind of device an absolute name without "." or ".." opens, or -1: a name of the
 * drive, or the name of an inherited descriptor of it (opening that opens the drive again). */
static int KindOfName(const char* name) {
  for (size_t i = 0; i < sizeof kPaths / sizeof kPaths[0]; ++i)
    if (strcmp(name, kPaths[i].path) == 0) return kPaths[i].kind;
  int fd = DescriptorOfPath(name);
  if (fd >= 0 && IsDrive(fd)) return KindOfDrive(fd);
  return -1;
}

/* The folder `dirfd` names (AT_FDCWD: the working folder) as an absolute path without a
 * trailing slash, the root as "". 0 when it has none. */
static int FolderOf(int dirfd, char* folder, size_t room) {
  if (dirfd == AT_FDCWD) {
    if (getcwd(folder, room) == NULL) return 0;
  } else {
    char link[32];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    ssize_t n = readlink(link, folder, room - 1);
    if (n <= 0) return 0;
    folder[n] = 0;
  }
  if (folder[0] != '/') return 0; /* a descriptor of something that is no folder */
  if (folder[1] == 0) folder[0] = 0;
  return 1;
}

static void DropLastComponent(char* at) {
  char* slash = strrchr(at, '/');
  if (slash != NULL) *slash = 0;
}

/* Walks `pending` from the folder `at` as the kernel resolves a path: component by
 * component, "." and ".." and repeated slashes as they are, symbolic links followed (the last
 * one only when `followLast`). The drive's names are taken as device nodes wherever the walk
 * reaches them, before the real file system is asked, so that what the machine's own /dev
 * holds under those names never matters. Returns the drive's kind, with its name in `at`, or
 * -1 when the path names something else (or nothing). */
static int Walk(char* at, char* pending, int followLast) {
  REAL(lstat, int (*)(const char*, struct stat*));
  int links = 0;
  char* p = pending;
  for (;;) {
    while (*p == '/') ++p;
    if (*p == 0) return -1; /* it ends at a folder */
    char* end = p + strcspn(p, "/");
    size_t length = (size_t)(end - p);
    char* next = end;
    while (*next == '/') ++next;
    const int last = *next == 0, folderWanted = *end == '/';
    if (length == 1 && p[0] == '.') {
      p = next;
      continue;
    }
    if (length == 2 && p[0] == '.' && p[1] == '.') {
      DropLastComponent(at);
      p = next;
      continue;
    }
    size_t atLength = strlen(at);
    if (atLength + 1 + length >= PATH_MAX) return -1;
    at[atLength] = '/';
    memcpy(at + atLength + 1, p, length);
    at[atLength + 1 + length] = 0;
    int kind = KindOfName(at);
    if (kind >= 0) return last && !folderWanted ? kind : -1; /* a device is no folder */
    if (last && !folderWanted && !followLast) return -1;
    struct stat st;
    if (real_lstat(at, &st) != 0) return -1;
    if (S_ISLNK(st.st_mode)) {
      char target[PATH_MAX], rest[PATH_MAX];
      ssize_t n = ++links > 40 ? -1 : readlink(at, target, sizeof target - 1);
      if (n <= 0) return -1;
      target[n] = 0;
      int written = snprintf(rest, sizeof rest, "%s%s%s", target, *end ? "/" : "", next);
      if (written < 0 || written >= (int)sizeof rest) return -1;
      memcpy(pending, rest, (size_t)written + 1);
      p = pending;
      if (target[0] == '/')
        at[0] = 0;
      else
        DropLastComponent(at);
      continue;
    }
    if (last || !S_ISDIR(st.st_mode)) return -1;
    p = next;
  }
}

int qmvr_kind_of_path(int dirfd, const char* path, int followLast, char* resolved) {
  if (path == NULL || path[0] == 0 || getenv(QMVR_SOCKET_ENV) == NULL) return -1;
  int kind = KindOfName(path);
  if (kind >= 0) {
    if (resolved) snprintf(resolved, PATH_MAX, "%s", path);
    return kind;
  }
  char at[PATH_MAX], pending[PATH_MAX];
  at[0] = 0;
  int saved = errno;
  if (strlen(path) < sizeof pending && (path[0] == '/' || FolderOf(dirfd, at, sizeof at))) {
    strcpy(pending, path);
    kind = Walk(at, pending, followLast);
  }
  errno = saved;
  if (kind >= 0 && resolved) memcpy(resolved, at, strlen(at) + 1);
  return kind;
}

/* The kind of device a path opens (following a last symbolic link), or -1. */
static int KindOfPath(const char* path) { return qmvr_kind_of_path(AT_FDCWD, path, 1, NULL); }

/* ---- The connection ------------------------------------------------------------------ */

int qmvr_is_drive(int fd) { return IsDrive(fd); }

static int IsDrive(int fd) {
  const char* expected = getenv(QMVR_SOCKET_ENV);
  if (fd < 0 || expected == NULL) return 0;
  struct sockaddr_un peer;
  socklen_t length = sizeof peer;
  memset(&peer, 0, sizeof peer);
  /* Asking a descriptor that is not a socket leaves errno as the program had it. */
  int saved = errno;
  int asked = getpeername(fd, (struct sockaddr*)&peer, &length);
  errno = saved;
  if (asked != 0 || peer.sun_family != AF_UNIX) return 0;
  return strncmp(peer.sun_path, expected, sizeof peer.sun_path) == 0;
}

/* Moves all `count` bytes through the socket, waiting when it would block. */
static int TransferAll(int fd, uint8_t* p, size_t count, int sending) {
  while (count > 0) {
    ssize_t n = sending ? send(fd, p, count, MSG_NOSIGNAL) : recv(fd, p, count, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd wait = {fd, sending ? POLLOUT : POLLIN, 0};
      poll(&wait, 1, -1);
      continue;
    }
    if (n <= 0) return -1;
    p += n;
    count -= (size_t)n;
  }
  return 0;
}

static int SendAll(int fd, const void* bytes, size_t count) { return TransferAll(fd, (uint8_t*)bytes, count, 1); }
static int ReceiveAll(int fd, void* bytes, size_t count) { return TransferAll(fd, bytes, count, 0); }

/* ---- taking turns ---------------------------------------------------------------------- */

/* A descriptor of the drive may be shared by threads and, after fork, by processes: all of
 * them write requests into one connection and read answers out of it. So that each gets its
 * own answer, an exchange on a connection is made by one of them at a time: each takes the
 * connection's turn file beside the socket (named by the socket's inode, which every sharer
 * sees) with an flock of an open of its own, so threads, forked processes and what they
 * execute exclude each other alike, and no two connections wait for each other. Returns
 * the open to give back, -1 when there is none (then the exchange goes on without). */
static int TakeTurn(int fd) {
  const char* socketPath = getenv(QMVR_SOCKET_ENV);
  const char* slash = socketPath ? strrchr(socketPath, '/') : NULL;
  struct stat connection;
  REAL(fstat, int (*)(int, struct stat*));
  if (slash == NULL || real_fstat(fd, &connection) != 0) return -1;
  char path[PATH_MAX];
  int length = snprintf(path, sizeof path, "%.*s/%s%llu", (int)(slash - socketPath), socketPath, QMVR_TURN_PREFIX,
                        (unsigned long long)connection.st_ino);
  if (length < 0 || (size_t)length >= sizeof path) return -1;
  REAL(open, int (*)(const char*, int, ...));
  int turn = real_open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (turn < 0) return -1;
  REAL(flock, int (*)(int, int));
  while (real_flock(turn, LOCK_EX) != 0) {
    if (errno != EINTR) {
      close(turn);
      return -1;
    }
  }
  return turn;
}

/* Closing the open gives the turn back. */
static void EndTurn(int turn) {
  if (turn >= 0) close(turn);
}

/* Sends a request (and `outBytes` of data after it), receives the answer and at most
 * `inRoom` bytes of data into `in`. Returns the errno of the exchange or of the
 * operation, 0 when it succeeded; *inBytes tells what came back. */
static int ExchangeInTurn(int fd, const uint8_t* request, const void* out, size_t outBytes, uint8_t* answer,
                          void* in, size_t inRoom, size_t* inBytes) {
  if (SendAll(fd, request, QMVR_REQUEST_BYTES) != 0 || (outBytes && SendAll(fd, out, outBytes) != 0) ||
      ReceiveAll(fd, answer, QMVR_ANSWER_TOTAL) != 0)
    return EIO;
  size_t back = qmvr_get32(answer + 8);
  if (back > inRoom) return EIO;
  if (back && ReceiveAll(fd, in, back) != 0) return EIO;
  if (inBytes) *inBytes = back;
  return (int)qmvr_get32(answer + 12);
}

static int Exchange(int fd, const uint8_t* request, const void* out, size_t outBytes, uint8_t* answer, void* in,
                    size_t inRoom, size_t* inBytes) {
  int saved = errno;
  int turn = TakeTurn(fd);
  int error = ExchangeInTurn(fd, request, out, outBytes, answer, in, inRoom, inBytes);
  EndTurn(turn);
  errno = saved;
  return error;
}

static int Connect(int kind, int flags) {
  const char* path = getenv(QMVR_SOCKET_ENV);
  struct sockaddr_un address;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (strlen(path) >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  strcpy(address.sun_path, path);
  int fd = socket(AF_UNIX, SOCK_STREAM | ((flags & O_CLOEXEC) ? SOCK_CLOEXEC : 0), 0);
  if (fd < 0) return -1;
  if (connect(fd, (struct sockaddr*)&address, sizeof address) != 0) {
    close(fd);
    errno = ENXIO;
    return -1;
  }
  uint8_t request[QMVR_REQUEST_BYTES] = {QMVR_OP_HELLO, (uint8_t)kind, 0, (flags & O_EXCL) ? 1 : 0};
  uint8_t answer[QMVR_ANSWER_TOTAL];
  int error = Exchange(fd, request, NULL, 0, answer, NULL, 0, NULL);
  if (error != 0) {
    close(fd);
    /* EBUSY: held by another open, as the drivers answer; anything else: no drive. */
    errno = error == EBUSY ? EBUSY : ENXIO;
    return -1;
  }
  return fd;
}

static int Fail(int error) {
  errno = error;
  return -1;
}

/* ---- open ------------------------------------------------------------------------------ */

int qmvr_open_drive(int kind, int flags) {
  /* Creating or truncating a device file is not possible; every other flag opens the drive.
   * O_EXCL holds it as the drivers do: /dev/sr0 against other exclusive opens of it,
   * /dev/sg0 against any other open of it; the hold ends when the last descriptor of the
   * open is closed. Where the sg driver would wait for a blocking open, this one answers
   * EBUSY at once as for a non-blocking one. */
  if (flags & (O_DIRECTORY)) return Fail(ENOTDIR);
  if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) return Fail(EEXIST);
  return Connect(kind, flags);
}

/* The kind of device an open of `path` opens, or -1 (O_NOFOLLOW: not through a last link). */
static int KindOfPathOpened(int dirfd, const char* path, int flags) {
  return qmvr_kind_of_path(dirfd, path, !(flags & O_NOFOLLOW), NULL);
}

static mode_t ModeOf(int flags, va_list args) { return (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0; }

EXPORT int open(const char* path, int flags, ...) {
  int kind = KindOfPathOpened(AT_FDCWD, path, flags);
  if (kind >= 0) return qmvr_open_drive(kind, flags);
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeOf(flags, args);
  va_end(args);
  REAL(open, int (*)(const char*, int, ...));
  return real_open(QMVR_SYSFS(path), flags, mode);
}

EXPORT int open64(const char* path, int flags, ...) {
  int kind = KindOfPathOpened(AT_FDCWD, path, flags);
  if (kind >= 0) return qmvr_open_drive(kind, flags);
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeOf(flags, args);
  va_end(args);
  REAL(open64, int (*)(const char*, int, ...));
  return real_open64(QMVR_SYSFS(path), flags, mode);
}

EXPORT int openat(int dirfd, const char* path, int flags, ...) {
  int kind = KindOfPathOpened(dirfd, path, flags);
  if (kind >= 0) return qmvr_open_drive(kind, flags);
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeOf(flags, args);
  va_end(args);
  REAL(openat, int (*)(int, const char*, int, ...));
  return real_openat(dirfd, QMVR_SYSFS(path), flags, mode);
}

EXPORT int openat64(int dirfd, const char* path, int flags, ...) {
  int kind = KindOfPathOpened(dirfd, path, flags);
  if (kind >= 0) return qmvr_open_drive(kind, flags);
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeOf(flags, args);
  va_end(args);
  REAL(openat64, int (*)(int, const char*, int, ...));
  return real_openat64(dirfd, QMVR_SYSFS(path), flags, mode);
}

/* The fortified entries that _FORTIFY_SOURCE builds call. */
EXPORT int __open_2(const char* path, int flags) {
  int kind = KindOfPathOpened(AT_FDCWD, path, flags);
  if (kind >= 0) return qmvr_open_drive(kind, flags);
  REAL(__open_2, int (*)(const char*, int));
  return real___open_2(QMVR_SYSFS(path), flags);
}

EXPORT int __open64_2(const char* path, int flags) {
  int kind = KindOfPathOpened(AT_FDCWD, path, flags);
  if (kind >= 0) return qmvr_open_drive(kind, flags);
  REAL(__open64_2, int (*)(const char*, int));
  return real___open64_2(QMVR_SYSFS(path), flags);
}

EXPORT int __openat_2(int dirfd, const char* path, int flags) {
  int kind = KindOfPathOpened(dirfd, path, flags);
  if (kind >= 0) return qmvr_open_drive(kind, flags);
  REAL(__openat_2, int (*)(int, const char*, int));
  return real___openat_2(dirfd, QMVR_SYSFS(path), flags);
}

EXPORT int __openat64_2(int dirfd, const char* path, int flags) {
  int kind = KindOfPathOpened(dirfd, path, flags);
  if (kind >= 0) return qmvr_open_drive(kind, flags);
  REAL(__openat64_2, int (*)(int, const char*, int));
  return real___openat64_2(dirfd, QMVR_SYSFS(path), flags);
}

/* ---- the stat family ------------------------------------------------------------------- */

static void DriveStat(int kind, struct stat* st) {
  memset(st, 0, sizeof *st);
  st->st_dev = makedev(0, 5); /* devtmpfs */
  st->st_ino = kind == QMVR_KIND_SG ? 1021 : 1011;
  st->st_mode = (kind == QMVR_KIND_SG ? S_IFCHR : S_IFBLK) | 0660;
  st->st_nlink = 1;
  st->st_gid = kCdromGid;
  st->st_rdev = kind == QMVR_KIND_SG ? makedev(kSgMajor, 0) : makedev(kSrMajor, 0);
  st->st_blksize = kBlockBytes;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  st->st_atim = st->st_mtim = st->st_ctim = now;
}

/* The kind (block or SG device) the descriptor of the drive was opened as. */
static int KindOfDrive(int fd) {
  uint8_t request[QMVR_REQUEST_BYTES] = {QMVR_OP_SIZE};
  uint8_t answer[QMVR_ANSWER_TOTAL] = {0};
  Exchange(fd, request, NULL, 0, answer, NULL, 0, NULL);
  return answer[25] == QMVR_KIND_SG ? QMVR_KIND_SG : QMVR_KIND_BLOCK;
}

static int64_t DriveBytes(int fd) {
  uint8_t request[QMVR_REQUEST_BYTES] = {QMVR_OP_SIZE};
  uint8_t answer[QMVR_ANSWER_TOTAL];
  if (Exchange(fd, request, NULL, 0, answer, NULL, 0, NULL) != 0) return -1;
  return (int64_t)qmvr_get64(answer + 16);
}

static void StatOfDrive(int fd, struct stat* st) { DriveStat(KindOfDrive(fd), st); }

EXPORT int stat(const char* path, struct stat* st) {
  int kind = KindOfPath(path);
  if (kind >= 0) return DriveStat(kind, st), 0;
  REAL(stat, int (*)(const char*, struct stat*));
  return real_stat(QMVR_SYSFS(path), st);
}

EXPORT int lstat(const char* path, struct stat* st) {
  int kind = qmvr_kind_of_path(AT_FDCWD, path, 0, NULL);
  if (kind >= 0) return DriveStat(kind, st), 0;
  REAL(lstat, int (*)(const char*, struct stat*));
  return real_lstat(QMVR_SYSFS(path), st);
}

EXPORT int fstat(int fd, struct stat* st) {
  if (IsDrive(fd)) return StatOfDrive(fd, st), 0;
  REAL(fstat, int (*)(int, struct stat*));
  return real_fstat(fd, st);
}

EXPORT int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  int kind = qmvr_kind_of_path(dirfd, path, !(flags & AT_SYMLINK_NOFOLLOW), NULL);
  if (kind >= 0) return DriveStat(kind, st), 0;
  if ((flags & AT_EMPTY_PATH) && path[0] == 0 && IsDrive(dirfd)) return StatOfDrive(dirfd, st), 0;
  REAL(fstatat, int (*)(int, const char*, struct stat*, int));
  return real_fstatat(dirfd, QMVR_SYSFS(path), st, flags);
}

/* On 64-bit Linux struct stat64 is struct stat. */
EXPORT int stat64(const char* path, struct stat64* st) { return stat(path, (struct stat*)st); }
EXPORT int lstat64(const char* path, struct stat64* st) { return lstat(path, (struct stat*)st); }
EXPORT int fstat64(int fd, struct stat64* st) { return fstat(fd, (struct stat*)st); }
EXPORT int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) {
  return fstatat(dirfd, path, (struct stat*)st, flags);
}

/* The entries of programs built against a C library before 2.33. */
EXPORT int __xstat(int version, const char* path, struct stat* st) {
  (void)version;
  return stat(path, st);
}
EXPORT int __xstat64(int version, const char* path, struct stat64* st) {
  (void)version;
  return stat(path, (struct stat*)st);
}
EXPORT int __lxstat(int version, const char* path, struct stat* st) {
  (void)version;
  return lstat(path, st);
}
EXPORT int __lxstat64(int version, const char* path, struct stat64* st) {
  (void)version;
  return lstat(path, (struct stat*)st);
}
EXPORT int __fxstat(int version, int fd, struct stat* st) {
  (void)version;
  return fstat(fd, st);
}
EXPORT int __fxstat64(int version, int fd, struct stat64* st) {
  (void)version;
  return fstat(fd, (struct stat*)st);
}
EXPORT int __fxstatat(int version, int dirfd, const char* path, struct stat* st, int flags) {
  (void)version;
  return fstatat(dirfd, path, st, flags);
}
EXPORT int __fxstatat64(int version, int dirfd, const char* path, struct stat64* st, int flags) {
  (void)version;
  return fstatat(dirfd, path, (struct stat*)st, flags);
}

EXPORT int statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* sx) {
  int kind = qmvr_kind_of_path(dirfd, path, !(flags & AT_SYMLINK_NOFOLLOW), NULL);
  if (kind < 0 && (flags & AT_EMPTY_PATH) && path[0] == 0 && IsDrive(dirfd)) kind = KindOfDrive(dirfd);
  if (kind < 0) {
    REAL(statx, int (*)(int, const char*, int, unsigned int, struct statx*));
    return real_statx(dirfd, QMVR_SYSFS(path), flags, mask, sx);
  }
  struct stat st;
  DriveStat(kind, &st);
  memset(sx, 0, sizeof *sx);
  sx->stx_mask = STATX_BASIC_STATS;
  sx->stx_blksize = (uint32_t)st.st_blksize;
  sx->stx_nlink = (uint32_t)st.st_nlink;
  sx->stx_gid = st.st_gid;
  sx->stx_mode = (uint16_t)st.st_mode;
  sx->stx_ino = st.st_ino;
  sx->stx_rdev_major = major(st.st_rdev);
  sx->stx_rdev_minor = minor(st.st_rdev);
  sx->stx_dev_major = major(st.st_dev);
  sx->stx_dev_minor = minor(st.st_dev);
  sx->stx_atime.tv_sec = sx->stx_mtime.tv_sec = sx->stx_ctime.tv_sec = st.st_mtim.tv_sec;
  return 0;
}

EXPORT int access(const char* path, int mode) {
  if (KindOfPath(path) >= 0) return (mode & X_OK) ? Fail(EACCES) : 0;
  REAL(access, int (*)(const char*, int));
  return real_access(QMVR_SYSFS(path), mode);
}

EXPORT int faccessat(int dirfd, const char* path, int mode, int flags) {
  if (qmvr_kind_of_path(dirfd, path, !(flags & AT_SYMLINK_NOFOLLOW), NULL) >= 0) return (mode & X_OK) ? Fail(EACCES) : 0;
  REAL(faccessat, int (*)(int, const char*, int, int));
  return real_faccessat(dirfd, QMVR_SYSFS(path), mode, flags);
}

EXPORT int euidaccess(const char* path, int mode) {
  if (KindOfPath(path) >= 0) return (mode & X_OK) ? Fail(EACCES) : 0;
  REAL(euidaccess, int (*)(const char*, int));
  return real_euidaccess(QMVR_SYSFS(path), mode);
}

/* The drive's names are device nodes, not links: a path that leads to one resolves to that
 * name. */
EXPORT char* realpath(const char* path, char* resolved) {
  char name[PATH_MAX];
  if (qmvr_kind_of_path(AT_FDCWD, path, 1, name) >= 0) {
    if (resolved == NULL) return strdup(name);
    return strcpy(resolved, name);
  }
  REAL(realpath, char* (*)(const char*, char*));
  return qmvr_sysfs_unmapped(real_realpath(QMVR_SYSFS(path), resolved));
}

EXPORT char* canonicalize_file_name(const char* path) {
  char name[PATH_MAX];
  if (qmvr_kind_of_path(AT_FDCWD, path, 1, name) >= 0) return strdup(name);
  REAL(canonicalize_file_name, char* (*)(const char*));
  return qmvr_sysfs_unmapped(real_canonicalize_file_name(QMVR_SYSFS(path)));
}

/* The drive's nodes carry no extended attributes (ls -l asks for the security label). */
EXPORT ssize_t getxattr(const char* path, const char* name, void* value, size_t size) {
  if (KindOfPath(path) >= 0) return Fail(ENODATA);
  REAL(getxattr, ssize_t (*)(const char*, const char*, void*, size_t));
  return real_getxattr(QMVR_SYSFS(path), name, value, size);
}

EXPORT ssize_t lgetxattr(const char* path, const char* name, void* value, size_t size) {
  if (qmvr_kind_of_path(AT_FDCWD, path, 0, NULL) >= 0) return Fail(ENODATA);
  REAL(lgetxattr, ssize_t (*)(const char*, const char*, void*, size_t));
  return real_lgetxattr(QMVR_SYSFS(path), name, value, size);
}

EXPORT ssize_t listxattr(const char* path, char* list, size_t size) {
  if (KindOfPath(path) >= 0) return 0;
  REAL(listxattr, ssize_t (*)(const char*, char*, size_t));
  return real_listxattr(QMVR_SYSFS(path), list, size);
}

EXPORT ssize_t llistxattr(const char* path, char* list, size_t size) {
  if (qmvr_kind_of_path(AT_FDCWD, path, 0, NULL) >= 0) return 0;
  REAL(llistxattr, ssize_t (*)(const char*, char*, size_t));
  return real_llistxattr(QMVR_SYSFS(path), list, size);
}

/* ---- the listing of /dev --------------------------------------------------------------- */

/* Programs find drives by listing /dev (sr0, sr1, ...). A listing of /dev (by any path that
 * names it) shows the drive's names after the real entries, each name the listing did not
 * already hold. The listings of /dev open now are kept in a list; each has its own entry
 * buffers, so two listings (or two threads) never share one. */
enum { kNames = sizeof kPaths / sizeof kPaths[0] };

struct Listing {
  DIR* dir;
  struct Listing* next;
  unsigned char seen[kNames]; /* a real entry of that name came */
  size_t added;               /* the drive's names handed out after the real entries */
  struct dirent entry;
  struct dirent64 entry64;
};

static struct Listing* listings = NULL;
static pthread_mutex_t listingsLock = PTHREAD_MUTEX_INITIALIZER;

static const char* NameInDev(size_t i) { return kPaths[i].path + strlen("/dev/"); }

/* Whether an open directory is /dev. */
static int IsDevFolder(int fd) {
  struct stat folder, dev;
  REAL(fstat, int (*)(int, struct stat*));
  REAL(stat, int (*)(const char*, struct stat*));
  int saved = errno;
  int same = real_fstat(fd, &folder) == 0 && real_stat("/dev", &dev) == 0 && folder.st_dev == dev.st_dev &&
             folder.st_ino == dev.st_ino;
  errno = saved;
  return same;
}

/* Keeps a new listing of /dev; a listing that cannot be kept lists /dev as it is. */
static DIR* Listed(DIR* dir) {
  if (dir == NULL || getenv(QMVR_SOCKET_ENV) == NULL || !IsDevFolder(dirfd(dir))) return dir;
  int saved = errno;
  struct Listing* listing = calloc(1, sizeof *listing);
  errno = saved;
  if (listing == NULL) return dir;
  listing->dir = dir;
  pthread_mutex_lock(&listingsLock);
  listing->next = listings;
  listings = listing;
  pthread_mutex_unlock(&listingsLock);
  return dir;
}

/* Called with the lock held. */
static struct Listing* ListingOf(DIR* dir) {
  for (struct Listing* listing = listings; listing != NULL; listing = listing->next)
    if (listing->dir == dir) return listing;
  return NULL;
}

static int IsListed(DIR* dir) {
  pthread_mutex_lock(&listingsLock);
  int listed = ListingOf(dir) != NULL;
  pthread_mutex_unlock(&listingsLock);
  return listed;
}

static void Forget(DIR* dir) {
  pthread_mutex_lock(&listingsLock);
  for (struct Listing** link = &listings; *link != NULL; link = &(*link)->next) {
    if ((*link)->dir != dir) continue;
    struct Listing* gone = *link;
    *link = gone->next;
    free(gone);
    break;
  }
  pthread_mutex_unlock(&listingsLock);
}

/* Called with the lock held: notes a real entry's name. */
static void NoteReal(struct Listing* listing, const char* name) {
  for (size_t i = 0; i < kNames; ++i)
    if (strcmp(name, NameInDev(i)) == 0) listing->seen[i] = 1;
}

/* Called with the lock held, once the real entries have ended: the index of the next of the
 * drive's names to hand out, kNames when none is left. */
static size_t NextAdded(struct Listing* listing) {
  while (listing->added < kNames && listing->seen[listing->added]) ++listing->added;
  return listing->added < kNames ? listing->added++ : kNames;
}

static unsigned char TypeOfName(size_t i) { return kPaths[i].kind == QMVR_KIND_SG ? DT_CHR : DT_BLK; }
static ino_t InodeOfName(size_t i) { return kPaths[i].kind == QMVR_KIND_SG ? 1021 : 1011; }

/* One readdir or readdir64: the real entries, then the drive's names. `fill` writes name
 * i into the listing's own entry and returns it. */
static void* ReadListing(DIR* dir, void* (*real)(DIR*), const char* (*nameOf)(void*),
                         void* (*fill)(struct Listing*, size_t)) {
  int saved = errno;
  errno = 0;
  void* entry = real(dir);
  int error = errno;
  errno = entry == NULL && error != 0 ? error : saved;
  if (entry == NULL && error != 0) return NULL;
  pthread_mutex_lock(&listingsLock);
  struct Listing* listing = ListingOf(dir);
  if (listing != NULL && entry != NULL) NoteReal(listing, nameOf(entry));
  if (listing != NULL && entry == NULL) {
    size_t i = NextAdded(listing);
    if (i < kNames) entry = fill(listing, i);
  }
  pthread_mutex_unlock(&listingsLock);
  return entry;
}

static const char* NameOfEntry(void* entry) { return ((struct dirent*)entry)->d_name; }
static const char* NameOfEntry64(void* entry) { return ((struct dirent64*)entry)->d_name; }

/* Writes name i into the listing's own entry of that type (dirent or dirent64). */
#define FILL_ENTRY(function, member)                                                     \
  static void* function(struct Listing* listing, size_t i) {                             \
    memset(&listing->member, 0, sizeof listing->member);                                 \
    listing->member.d_ino = InodeOfName(i);                                              \
    listing->member.d_reclen = sizeof listing->member;                                   \
    listing->member.d_type = TypeOfName(i);                                              \
    snprintf(listing->member.d_name, sizeof listing->member.d_name, "%s", NameInDev(i)); \
    return &listing->member;                                                             \
  }
FILL_ENTRY(FillEntry, entry)
FILL_ENTRY(FillEntry64, entry64)

EXPORT DIR* opendir(const char* path) {
  REAL(opendir, DIR* (*)(const char*));
  return Listed(real_opendir(QMVR_SYSFS(path)));
}

EXPORT DIR* fdopendir(int fd) {
  REAL(fdopendir, DIR* (*)(int));
  return Listed(real_fdopendir(fd));
}

EXPORT int closedir(DIR* dir) {
  Forget(dir);
  REAL(closedir, int (*)(DIR*));
  return real_closedir(dir);
}

EXPORT void rewinddir(DIR* dir) {
  pthread_mutex_lock(&listingsLock);
  struct Listing* listing = ListingOf(dir);
  if (listing != NULL) {
    memset(listing->seen, 0, sizeof listing->seen);
    listing->added = 0;
  }
  pthread_mutex_unlock(&listingsLock);
  REAL(rewinddir, void (*)(DIR*));
  real_rewinddir(dir);
}

EXPORT struct dirent* readdir(DIR* dir) {
  REAL(readdir, struct dirent* (*)(DIR*));
  return ReadListing(dir, (void* (*)(DIR*))real_readdir, NameOfEntry, FillEntry);
}

EXPORT struct dirent64* readdir64(DIR* dir) {
  REAL(readdir64, struct dirent64* (*)(DIR*));
  return ReadListing(dir, (void* (*)(DIR*))real_readdir64, NameOfEntry64, FillEntry64);
}

/* The C library's scandir lists through its own inner readdir; for /dev it is done here
 * through the one above. */
static int ScanListing(DIR* dir, void* (*next)(DIR*), size_t nameOffset, size_t entryBytes,
                       const char* (*nameOf)(void*), int (*filter)(const void*),
                       int (*compare)(const void*, const void*), void*** found) {
  void** list = NULL;
  size_t count = 0, room = 0;
  int failure = 0, saved = errno;
  for (;;) {
    errno = 0;
    void* entry = next(dir);
    if (entry == NULL) {
      failure = errno;
      break;
    }
    if (filter && !filter(entry)) continue;
    if (count == room) {
      size_t grown = room ? room * 2 : 16;
      void** larger = grown <= INT_MAX ? realloc(list, grown * sizeof *list) : NULL;
      if (larger == NULL) {
        failure = ENOMEM;
        break;
      }
      list = larger;
      room = grown;
    }
    /* A real entry ends with its name, maybe short of the whole structure. */
    size_t bytes = nameOffset + strlen(nameOf(entry)) + 1;
    if ((list[count] = calloc(1, entryBytes)) == NULL) {
      failure = ENOMEM;
      break;
    }
    memcpy(list[count++], entry, bytes);
  }
  if (failure) {
    while (count > 0) free(list[--count]);
    free(list);
    errno = failure;
    return -1;
  }
  errno = saved;
  if (compare && count > 1) qsort(list, count, sizeof *list, compare);
  *found = list;
  return (int)count;
}

/* Scans the folder at `path` as scandir does when it is /dev; -2 when it is not. */
static int ScanDev(const char* path, int wide, int (*filter)(const void*), int (*compare)(const void*, const void*),
                   void*** found) {
  if (getenv(QMVR_SOCKET_ENV) == NULL) return -2;
  DIR* dir = opendir(path);
  if (dir == NULL) return -1;
  if (!IsListed(dir)) { /* not /dev */
    closedir(dir);
    return -2;
  }
  int count = wide ? ScanListing(dir, (void* (*)(DIR*))readdir64, offsetof(struct dirent64, d_name),
                                 sizeof(struct dirent64), NameOfEntry64, filter, compare, found)
                   : ScanListing(dir, (void* (*)(DIR*))readdir, offsetof(struct dirent, d_name),
                                 sizeof(struct dirent), NameOfEntry, filter, compare, found);
  int saved = errno;
  closedir(dir);
  errno = saved;
  return count;
}

EXPORT int scandir(const char* path, struct dirent*** found, int (*filter)(const struct dirent*),
                   int (*compare)(const struct dirent**, const struct dirent**)) {
  int count = ScanDev(path, 0, (int (*)(const void*))filter, (int (*)(const void*, const void*))compare,
                      (void***)found);
  if (count != -2) return count;
  REAL(scandir, int (*)(const char*, struct dirent***, int (*)(const struct dirent*),
                        int (*)(const struct dirent**, const struct dirent**)));
  return real_scandir(QMVR_SYSFS(path), found, filter, compare);
}

EXPORT int scandir64(const char* path, struct dirent64*** found, int (*filter)(const struct dirent64*),
                     int (*compare)(const struct dirent64**, const struct dirent64**)) {
  int count = ScanDev(path, 1, (int (*)(const void*))filter, (int (*)(const void*, const void*))compare,
                      (void***)found);
  if (count != -2) return count;
  REAL(scandir64, int (*)(const char*, struct dirent64***, int (*)(const struct dirent64*),
                          int (*)(const struct dirent64**, const struct dirent64**)));
  return real_scandir64(QMVR_SYSFS(path), found, filter, compare);
}

/* ---- SCSI commands --------------------------------------------------------------------- */

/* Runs one CDB; 0 when it reached the drive, else an errno. */
static int Scsi(int fd, const uint8_t* cdb, uint8_t cdbLength, uint8_t direction, void* data, uint32_t length,
                uint32_t timeoutSeconds, uint8_t* status, uint8_t* sense, uint8_t* senseLength, uint32_t* residual) {
  if (cdbLength == 0 || cdbLength > 16 || length > QMVR_MAX_TRANSFER) return EINVAL;
  uint8_t request[QMVR_REQUEST_BYTES] = {QMVR_OP_SCSI, direction, cdbLength};
  qmvr_put32(request + 4, length);
  memcpy(request + 16, cdb, cdbLength);
  qmvr_put32(request + 32, timeoutSeconds);
  uint8_t answer[QMVR_ANSWER_TOTAL];
  size_t back = 0;
  int error = Exchange(fd, request, direction == 2 ? data : NULL, direction == 2 ? length : 0, answer,
                       direction == 1 ? data : NULL, direction == 1 ? length : 0, &back);
  if (error) return error;
  *status = answer[0];
  *senseLength = answer[1];
  memcpy(sense, answer + QMVR_ANSWER_BYTES, QMVR_SENSE_BYTES);
  *residual = qmvr_get32(answer + 4);
  return 0;
}

static int SgIo(int fd, struct sg_io_hdr* h) {
  if (h->interface_id != 'S') return Fail(ENOSYS);
  if (h->iovec_count != 0) return Fail(EINVAL); /* scatter-gather lists are not taken */
  uint8_t direction = h->dxfer_direction == SG_DXFER_FROM_DEV || h->dxfer_direction == SG_DXFER_TO_FROM_DEV ? 1
                      : h->dxfer_direction == SG_DXFER_TO_DEV                                           ? 2
                                                                                                        : 0;
  uint32_t length = direction ? h->dxfer_len : 0;
  uint8_t status = 0, sense[QMVR_SENSE_BYTES], senseLength = 0;
  uint32_t residual = 0;
  int error = Scsi(fd, h->cmdp, h->cmd_len, direction, h->dxferp, length, (h->timeout + 999) / 1000, &status, sense,
                   &senseLength, &residual);
  if (error) return Fail(error);
  h->status = status;
  h->masked_status = (uint8_t)((status >> 1) & 0x7F);
  h->msg_status = 0;
  h->host_status = 0;
  h->driver_status = status == 0x02 ? 0x08 /* DRIVER_SENSE */ : 0;
  h->sb_len_wr = 0;
  if (status == 0x02 && h->sbp && h->mx_sb_len) {
    h->sb_len_wr = senseLength < h->mx_sb_len ? senseLength : h->mx_sb_len;
    memcpy(h->sbp, sense, h->sb_len_wr);
  }
  h->resid = (int)residual;
  h->duration = 1;
  h->info = status ? SG_INFO_CHECK : SG_INFO_OK;
  return 0;
}

static int SendPacket(int fd, struct cdrom_generic_command* cgc) {
  uint8_t direction = cgc->data_direction == CGC_DATA_READ ? 1 : cgc->data_direction == CGC_DATA_WRITE ? 2 : 0;
  uint8_t cdbLength = cgc->cmd[0] >= 0xA0 ? 12 : cgc->cmd[0] < 0x20 ? 6 : 10;
  uint8_t status = 0, sense[QMVR_SENSE_BYTES], senseLength = 0;
  uint32_t residual = 0;
  int error = Scsi(fd, cgc->cmd, cdbLength, direction, cgc->buffer, direction ? cgc->buflen : 0,
                   (uint32_t)(cgc->timeout + 999) / 1000, &status, sense, &senseLength, &residual);
  if (error) return Fail(error);
  cgc->stat = status;
  if (cgc->sense) memcpy(cgc->sense, sense, sizeof *cgc->sense < QMVR_SENSE_BYTES ? sizeof *cgc->sense : 32);
  return status ? Fail(EIO) : 0;
}

/* The errno the sr driver makes of a command that did not end GOOD; EAGAIN where it tries
 * again (a unit attention, a drive becoming ready). */
static int ErrnoOfOutcome(uint8_t status, const uint8_t* sense) {
  if (status != 0x02) return EIO;
  uint8_t key = sense[2] & 0x0F, asc = sense[12], ascq = sense[13];
  if (key == 0x06 || (key == 0x02 && asc == 0x04 && ascq == 0x01)) return EAGAIN;
  if (key == 0x02) return ENOMEDIUM;
  if (key == 0x05 && asc == 0x20 && ascq == 0x00) return EOPNOTSUPP; /* the driver's EDRIVE_CANT_DO_THIS */
  return EIO;
}

int qmvr_command(int fd, const uint8_t* cdb, uint8_t cdbLength, void* data, uint32_t length, uint32_t* got) {
  enum { kRetries = 10 };
  for (int attempt = 0;; ++attempt) {
    uint8_t status = 0, sense[QMVR_SENSE_BYTES] = {0}, senseLength = 0;
    uint32_t residual = 0;
    int error = Scsi(fd, cdb, cdbLength, length ? 1 : 0, data, length, 30, &status, sense, &senseLength, &residual);
    if (error) return error;
    if (got) *got = length - (residual < length ? residual : length);
    if (status == 0) return 0;
    error = ErrnoOfOutcome(status, sense);
    if (error != EAGAIN) return error;
    if (attempt == kRetries) return ENOMEDIUM;
    if ((sense[2] & 0x0F) == 0x02) { /* becoming ready: the driver waits before it asks again */
      struct timespec pause = {0, 200 * 1000 * 1000};
      nanosleep(&pause, NULL);
    }
  }
}

/* TEST UNIT READY: whether a disc is in the tray. */
static int DiscPresent(int fd) {
  uint8_t cdb[6] = {0}, status = 0, sense[QMVR_SENSE_BYTES], senseLength = 0;
  uint32_t residual = 0;
  if (Scsi(fd, cdb, 6, 0, NULL, 0, 10, &status, sense, &senseLength, &residual) != 0) return 0;
  return status == 0 || !(sense[2] == 0x02 && sense[12] == 0x3A);
}

static int DriveIoctl(int fd, unsigned long request, void* arg) {
  switch (request) {
    case SG_IO:
      return SgIo(fd, arg);
    case SG_GET_VERSION_NUM:
      *(int*)arg = 30536;
      return 0;
    case SG_GET_SCSI_ID: {
      struct sg_scsi_id* id = arg;
      memset(id, 0, sizeof *id);
      id->scsi_type = TYPE_ROM;
      id->h_cmd_per_lun = 1;
      id->d_queue_depth = 1;
      return 0;
    }
    case SG_EMULATED_HOST:
    case SG_GET_LOW_DMA:
    case SG_GET_COMMAND_Q:
      *(int*)arg = 0;
      return 0;
    case SG_GET_RESERVED_SIZE:
    case SG_GET_SG_TABLESIZE:
      *(int*)arg = request == SG_GET_SG_TABLESIZE ? 128 : 65536;
      return 0;
    case SG_SET_RESERVED_SIZE:
    case SG_SET_TIMEOUT:
    case SG_SET_COMMAND_Q:
    case SG_SET_FORCE_PACK_ID:
    case SG_SET_DEBUG:
    case SG_NEXT_CMD_LEN:
      return 0;
    case SG_GET_TIMEOUT:
      return 60 * 100; /* in jiffies, as the call's result */
    case SCSI_IOCTL_GET_IDLUN: {
      int* idlun = arg; /* dev_id: id | lun << 8 | channel << 16 | host << 24; host unique id */
      idlun[0] = 0;
      idlun[1] = 0;
      return 0;
    }
    case SCSI_IOCTL_GET_BUS_NUMBER:
      *(int*)arg = 0;
      return 0;
    case SCSI_IOCTL_PROBE_HOST: {
      /* In: the buffer's length as an int; out: the host's name. */
      unsigned int room = *(unsigned int*)arg;
      const char* name = "qmvr virtual host";
      if (room) snprintf(arg, room, "%s", name);
      return 1;
    }
    case CDROM_SEND_PACKET:
      return SendPacket(fd, arg);
    case CDROM_DRIVE_STATUS:
      return DiscPresent(fd) ? CDS_DISC_OK : CDS_NO_DISC;
    case CDROM_MEDIA_CHANGED:
    case CDROM_LOCKDOOR:
    case CDROMEJECT:
    case CDROMCLOSETRAY:
    case CDROM_SELECT_SPEED:
    case CDROM_SET_OPTIONS:
    case CDROM_CLEAR_OPTIONS:
    case CDROM_DEBUG:
      return 0;
    case BLKGETSIZE64: {
      int64_t bytes = DriveBytes(fd);
      *(uint64_t*)arg = bytes > 0 ? (uint64_t)bytes : 0;
      return 0;
    }
    case BLKGETSIZE: {
      int64_t bytes = DriveBytes(fd);
      *(unsigned long*)arg = bytes > 0 ? (unsigned long)(bytes / 512) : 0;
      return 0;
    }
    case BLKSSZGET:
    case BLKPBSZGET:
      *(int*)arg = kBlockBytes;
      return 0;
    case BLKBSZGET:
      *(int*)arg = kBlockBytes;
      return 0;
    case BLKROGET:
      *(int*)arg = 0;
      return 0;
    case BLKFLSBUF:
    case BLKRRPART:
      return 0;
    default: {
      int result = 0;
      if (qmvr_cdrom_ioctl(fd, request, arg, &result)) return result;
      if (getenv("QMVR_DEBUG")) fprintf(stderr, "qmvr: ioctl %#lx not answered\n", request);
      return Fail(ENOTTY);
    }
  }
}

EXPORT int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  if (IsDrive(fd)) return DriveIoctl(fd, request, arg);
  REAL(ioctl, int (*)(int, unsigned long, ...));
  return real_ioctl(fd, request, arg);
}

/* ---- read, lseek ----------------------------------------------------------------------- */

ssize_t qmvr_read(int fd, void* buffer, size_t count, uint64_t position) {
  if (count > QMVR_MAX_TRANSFER) count = QMVR_MAX_TRANSFER;
  uint8_t request[QMVR_REQUEST_BYTES] = {QMVR_OP_READ};
  qmvr_put32(request + 4, (uint32_t)count);
  qmvr_put64(request + 8, position);
  uint8_t answer[QMVR_ANSWER_TOTAL];
  size_t back = 0;
  int error = Exchange(fd, request, NULL, 0, answer, buffer, count, &back);
  if (error) return Fail(error);
  return (ssize_t)back;
}

EXPORT ssize_t read(int fd, void* buffer, size_t count) {
  if (IsDrive(fd)) return qmvr_read(fd, buffer, count, UINT64_MAX);
  REAL(read, ssize_t (*)(int, void*, size_t));
  return real_read(fd, buffer, count);
}

EXPORT ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  if (IsDrive(fd)) return offset < 0 ? Fail(EINVAL) : qmvr_read(fd, buffer, count, (uint64_t)offset);
  REAL(pread, ssize_t (*)(int, void*, size_t, off_t));
  return real_pread(fd, buffer, count, offset);
}

EXPORT ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset) {
  if (IsDrive(fd)) return offset < 0 ? Fail(EINVAL) : qmvr_read(fd, buffer, count, (uint64_t)offset);
  REAL(pread64, ssize_t (*)(int, void*, size_t, off64_t));
  return real_pread64(fd, buffer, count, offset);
}

/* Writing through the block device is not how a recorder is written: as the sr driver
 * does for write-once media, it is refused. */
EXPORT ssize_t write(int fd, const void* buffer, size_t count) {
  if (IsDrive(fd)) return Fail(EROFS);
  REAL(write, ssize_t (*)(int, const void*, size_t));
  return real_write(fd, buffer, count);
}

EXPORT ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  if (IsDrive(fd)) return Fail(EROFS);
  REAL(pwrite, ssize_t (*)(int, const void*, size_t, off_t));
  return real_pwrite(fd, buffer, count, offset);
}

EXPORT ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset) {
  if (IsDrive(fd)) return Fail(EROFS);
  REAL(pwrite64, ssize_t (*)(int, const void*, size_t, off64_t));
  return real_pwrite64(fd, buffer, count, offset);
}

off64_t qmvr_seek(int fd, off64_t offset, int whence) {
  uint8_t request[QMVR_REQUEST_BYTES] = {QMVR_OP_SEEK, (uint8_t)whence};
  qmvr_put64(request + 8, (uint64_t)offset);
  uint8_t answer[QMVR_ANSWER_TOTAL];
  int error = Exchange(fd, request, NULL, 0, answer, NULL, 0, NULL);
  if (error) return Fail(error);
  return (off64_t)qmvr_get64(answer + 16);
}

EXPORT off_t lseek(int fd, off_t offset, int whence) {
  if (IsDrive(fd)) return qmvr_seek(fd, offset, whence);
  REAL(lseek, off_t (*)(int, off_t, int));
  return real_lseek(fd, offset, whence);
}

EXPORT off64_t lseek64(int fd, off64_t offset, int whence) {
  if (IsDrive(fd)) return qmvr_seek(fd, offset, whence);
  REAL(lseek64, off64_t (*)(int, off64_t, int));
  return real_lseek64(fd, offset, whence);
}

/* ---- locks ----------------------------------------------------------------------------- */

/* Asks the server for a lock; waits (polling) unless `nonBlocking`. Returns the errno. */
static int LockDrive(int fd, uint8_t kind, int nonBlocking, uint8_t* answer) {
  uint8_t request[QMVR_REQUEST_BYTES] = {QMVR_OP_LOCK, kind, 0, (uint8_t)(nonBlocking ? 1 : 0)};
  qmvr_put32(request + 36, (uint32_t)getpid());
  for (;;) {
    int error = Exchange(fd, request, NULL, 0, answer, NULL, 0, NULL);
    if (nonBlocking || (error != EWOULDBLOCK && error != EAGAIN)) return error;
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, NULL);
  }
}

EXPORT int flock(int fd, int operation) {
  if (!IsDrive(fd)) {
    REAL(flock, int (*)(int, int));
    return real_flock(fd, operation);
  }
  int what = operation & ~LOCK_NB;
  uint8_t kind = what == LOCK_SH ? QMVR_FLOCK_SHARED : what == LOCK_EX ? QMVR_FLOCK_EXCLUSIVE
                 : what == LOCK_UN ? QMVR_FLOCK_UNLOCK : 0;
  if (kind == 0) return Fail(EINVAL);
  uint8_t answer[QMVR_ANSWER_TOTAL];
  int error = LockDrive(fd, kind, operation & LOCK_NB, answer);
  return error ? Fail(error) : 0;
}

static int RecordLock(int fd, int command, struct flock* lock) {
  int get = command == F_GETLK || command == F_OFD_GETLK;
  int wait = command == F_SETLKW || command == F_OFD_SETLKW;
  uint8_t kind = get ? (lock->l_type == F_RDLCK ? QMVR_RECORD_GET_READ : QMVR_RECORD_GET_WRITE)
                 : lock->l_type == F_RDLCK ? QMVR_RECORD_READ
                 : lock->l_type == F_WRLCK ? QMVR_RECORD_WRITE
                 : lock->l_type == F_UNLCK ? QMVR_RECORD_UNLOCK
                                           : 0;
  if (kind == 0) return Fail(EINVAL);
  uint8_t answer[QMVR_ANSWER_TOTAL];
  int error = LockDrive(fd, kind, !wait, answer);
  if (error) return Fail(error);
  if (get) {
    if (answer[24] == QMVR_LOCK_NONE) {
      lock->l_type = F_UNLCK;
    } else {
      lock->l_type = answer[24] == QMVR_RECORD_READ ? F_RDLCK : F_WRLCK;
      lock->l_pid = (pid_t)qmvr_get64(answer + 16);
      lock->l_whence = SEEK_SET;
      lock->l_start = 0;
      lock->l_len = 0;
    }
  }
  return 0;
}

static int Fcntl(int fd, int command, va_list args, int (*real)(int, int, ...)) {
  switch (command) {
    case F_GETLK:
    case F_SETLK:
    case F_SETLKW:
    case F_OFD_GETLK:
    case F_OFD_SETLK:
    case F_OFD_SETLKW: {
      struct flock* lock = va_arg(args, struct flock*);
      if (IsDrive(fd)) return RecordLock(fd, command, lock);
      return real(fd, command, lock);
    }
    case F_SETFL: {
      int flags = va_arg(args, int);
      /* The connection stays blocking: O_NONBLOCK of a drive concerns opening it. */
      if (IsDrive(fd)) flags &= ~O_NONBLOCK;
      return real(fd, command, flags);
    }
    case F_GETFD:
    case F_GETFL:
    case F_GETOWN:
    case F_GETSIG:
    case F_GETLEASE:
    case F_GETPIPE_SZ:
    case F_GET_SEALS:
      return real(fd, command);
    default: {
      /* Every other command takes an int or a pointer; both pass as a long here. */
      long value = va_arg(args, long);
      return real(fd, command, value);
    }
  }
}

EXPORT int fcntl(int fd, int command, ...) {
  REAL(fcntl, int (*)(int, int, ...));
  va_list args;
  va_start(args, command);
  int result = Fcntl(fd, command, args, real_fcntl);
  va_end(args);
  return result;
}

EXPORT int fcntl64(int fd, int command, ...) {
  REAL(fcntl64, int (*)(int, int, ...));
  if (!real_fcntl64) {
    REAL(fcntl, int (*)(int, int, ...));
    real_fcntl64 = real_fcntl;
  }
  va_list args;
  va_start(args, command);
  int result = Fcntl(fd, command, args, real_fcntl64);
  va_end(args);
  return result;
}
