/* The drive's entries in sysfs. Programs that find out what a block device is ask sysfs
 * (libblkid takes a device for a whole disc, and so a CD-ROM whose sessions it asks for, only
 * when /sys/dev/block/MAJOR:MINOR leads to a disc's folder holding its `dev`). `qmvr run`
 * makes the drive's folders in its run folder (beside the drive's socket, under "sys", laid
 * out as /sys is); here the paths of /sys that name the drive are read from there. Only those:
 * every other path of /sys is the machine's own. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "qmvr/preload.h"
#include "qmvr/wire.h"

#define EXPORT __attribute__((visibility("default")))

#define REAL(name, type)                  \
  static __typeof__((type)0) real_##name; \
  if (!real_##name) real_##name = (type)dlsym(RTLD_NEXT, #name)

/* The paths of /sys that name the drive (the block device sr0, 11:0, and the host adapter it
 * is on); each is a folder or link of the run's tree, and everything under it is too. */
static const char* const kSysPaths[] = {
    "/sys/dev/block/11:0", "/sys/block/sr0", "/sys/class/block/sr0", "/sys/" QMVR_SYSFS_HOST,
};

/* The run's tree: "sys" beside the drive's socket, written to `room` (PATH_MAX bytes). */
static int SysTree(char* room) {
  const char* socketPath = getenv(QMVR_SOCKET_ENV);
  const char* slash = socketPath ? strrchr(socketPath, '/') : NULL;
  if (slash == NULL) return 0;
  int n = snprintf(room, PATH_MAX, "%.*s/%s", (int)(slash - socketPath), socketPath, QMVR_SYSFS_FOLDER);
  return n > 0 && n < PATH_MAX;
}

const char* qmvr_sysfs_path(const char* path, char* room) {
  if (path == NULL || strncmp(path, "/sys/", 5) != 0) return path;
  for (size_t i = 0; i < sizeof kSysPaths / sizeof kSysPaths[0]; ++i) {
    size_t n = strlen(kSysPaths[i]);
    if (strncmp(path, kSysPaths[i], n) != 0 || (path[n] != 0 && path[n] != '/')) continue;
    char tree[PATH_MAX];
    if (!SysTree(tree)) return path;
    int written = snprintf(room, PATH_MAX, "%s%s", tree, path + strlen("/sys"));
    return written > 0 && written < PATH_MAX ? room : path;
  }
  return path;
}

char* qmvr_sysfs_unmapped(char* resolved) {
  char tree[PATH_MAX];
  if (resolved == NULL || !SysTree(tree)) return resolved;
  size_t n = strlen(tree);
  if (strncmp(resolved, tree, n) == 0 && (resolved[n] == '/' || resolved[n] == 0))
    memmove(resolved + strlen("/sys"), resolved + n, strlen(resolved + n) + 1), memcpy(resolved, "/sys", 4);
  return resolved;
}

EXPORT ssize_t readlink(const char* path, char* target, size_t room) {
  char mapped[PATH_MAX];
  REAL(readlink, ssize_t (*)(const char*, char*, size_t));
  return real_readlink(qmvr_sysfs_path(path, mapped), target, room);
}

EXPORT ssize_t readlinkat(int dirfd, const char* path, char* target, size_t room) {
  char mapped[PATH_MAX];
  REAL(readlinkat, ssize_t (*)(int, const char*, char*, size_t));
  return real_readlinkat(dirfd, qmvr_sysfs_path(path, mapped), target, room);
}
