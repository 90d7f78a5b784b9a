/* Run under `qmvr run` on a formatted DVD+RW whose first 64 blocks hold the test pattern
 * (byte i of block b is (b + i) ^ 0x5A): probes the Linux interface of /dev/sr0 and
 * /dev/sg0 as burning programs do, one line per check, "FAIL ..." for each that fails.
 * Exits 0 when every check passed.
 *
 *   drive_probe           the checks
 *   drive_probe exec FD   (itself, after exec) SG_IO on an inherited descriptor
 *   drive_probe stdin     (itself, spawned) block 0 of the disc read through stdin */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <limits.h>
#include <linux/cdrom.h>
#include <linux/fs.h>
#include <scsi/scsi.h>
#include <scsi/scsi_ioctl.h>
#include <scsi/sg.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

static int failures = 0;

static void Check(int ok, const char* what) {
  printf("%s %s\n", ok ? "ok" : "FAIL", what);
  if (!ok) ++failures;
}

static uint8_t Pattern(uint32_t block, uint32_t i) { return (uint8_t)((block + i) ^ 0x5A); }

/* A command that reads `length` bytes into `data` through SG_IO, its sense into `sense`
 * (32 bytes); the ioctl's result, the header in `h`. */
static int ReadThroughSgIo(int fd, uint8_t* cdb, uint8_t cdbLength, uint8_t* data, uint32_t length,
                           uint8_t sense[32], struct sg_io_hdr* h) {
  memset(h, 0, sizeof *h);
  h->interface_id = 'S';
  h->cmd_len = cdbLength;
  h->cmdp = cdb;
  h->dxfer_direction = SG_DXFER_FROM_DEV;
  h->dxferp = data;
  h->dxfer_len = length;
  h->sbp = sense;
  h->mx_sb_len = 32;
  h->timeout = 5000;
  return ioctl(fd, SG_IO, h);
}

/* INQUIRY through SG_IO; the vendor field on success. */
static int Inquiry(int fd, char vendor[9]) {
  uint8_t cdb[6] = {0x12, 0, 0, 0, 96, 0}, data[96] = {0}, sense[32];
  struct sg_io_hdr h;
  if (ReadThroughSgIo(fd, cdb, sizeof cdb, data, sizeof data, sense, &h) != 0 || h.status != 0) return 0;
  memcpy(vendor, data + 8, 8);
  vendor[8] = 0;
  return h.resid == 0;
}

/* READ(10) of an LBA past the disc: CHECK CONDITION with sense 5/21/00. */
static int RefusedRead(int fd) {
  uint8_t cdb[10] = {0x28, 0, 0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 1, 0}, data[2048], sense[32] = {0};
  struct sg_io_hdr h;
  return ReadThroughSgIo(fd, cdb, sizeof cdb, data, sizeof data, sense, &h) == 0 && h.status == 0x02 && (h.info & SG_INFO_CHECK) && h.sb_len_wr >= 14 &&
         (sense[2] & 0x0F) == 5 && sense[12] == 0x21 && sense[13] == 0;
}

static void StatChecks(void) {
  struct stat st;
  Check(stat("/dev/sr0", &st) == 0 && S_ISBLK(st.st_mode) && major(st.st_rdev) == 11, "stat /dev/sr0: block 11,0");
  Check(lstat("/dev/sg0", &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) == 21, "lstat /dev/sg0: char 21,0");
  struct statx sx;
  Check(statx(AT_FDCWD, "/dev/sr0", 0, STATX_BASIC_STATS, &sx) == 0 && S_ISBLK(sx.stx_mode) && sx.stx_rdev_major == 11,
        "statx /dev/sr0");
  Check(access("/dev/sr0", R_OK | W_OK) == 0, "access /dev/sr0");
  Check(stat("/dev/sr1", &st) != 0, "no /dev/sr1");
  char label[64];
  Check(lgetxattr("/dev/sr0", "security.selinux", label, sizeof label) == -1 && errno == ENODATA,
        "lgetxattr /dev/sr0: no attributes, as ls -l asks");
}

/* How often a listing of /dev holds `name`; -1 when the listing fails. */
static int TimesListed(DIR* dir, const char* name) {
  if (dir == NULL) return -1;
  int times = 0;
  for (struct dirent* entry; (entry = readdir(dir)) != NULL;)
    times += strcmp(entry->d_name, name) == 0 && (entry->d_type == DT_BLK || entry->d_type == DT_CHR);
  closedir(dir);
  return times;
}

static int TimesScanned(const char* folder, const char* name) {
  struct dirent** entries = NULL;
  int count = scandir(folder, &entries, NULL, alphasort), times = 0;
  for (int i = 0; i < count; ++i) {
    times += strcmp(entries[i]->d_name, name) == 0;
    free(entries[i]);
  }
  free(entries);
  return count < 0 ? -1 : times;
}

/* Programs find the drive by listing /dev, by whatever path names it. */
static void ListingChecks(void) {
  Check(TimesListed(opendir("/dev"), "sr0") == 1, "readdir of /dev lists sr0 once");
  Check(TimesListed(opendir("/dev/"), "sg0") == 1, "readdir of /dev/ lists sg0 once");
  Check(TimesListed(fdopendir(open("/dev", O_RDONLY | O_DIRECTORY)), "sr0") == 1, "fdopendir of /dev lists sr0");
  Check(TimesListed(opendir("/"), "sr0") == 0, "readdir of / lists no sr0");
  DIR* dir = opendir("/dev");
  while (dir != NULL && readdir(dir) != NULL) {
  }
  if (dir != NULL) rewinddir(dir);
  Check(TimesListed(dir, "sr0") == 1, "rewinddir of /dev lists sr0 again once");
  Check(TimesScanned("/dev", "sr0") == 1 && TimesScanned("/dev", "cdrom") == 1, "scandir of /dev lists sr0, cdrom");
  Check(TimesScanned("/", "sr0") == 0, "scandir of / lists no sr0");
}

static void DeviceChecks(int fd) {
  struct stat st;
  Check(fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == makedev(11, 0), "fstat of the open drive");
  int version = 0;
  Check(ioctl(fd, SG_GET_VERSION_NUM, &version) == 0 && version >= 30000, "SG_GET_VERSION_NUM");
  char vendor[9];
  Check(Inquiry(fd, vendor) && strcmp(vendor, "QMBURN  ") == 0, "SG_IO INQUIRY");
  Check(RefusedRead(fd), "SG_IO sense of a refused READ(10)");
  int idlun[2] = {-1, -1};
  Check(ioctl(fd, SCSI_IOCTL_GET_IDLUN, idlun) == 0 && idlun[0] == 0, "SCSI_IOCTL_GET_IDLUN");
  struct sg_scsi_id id;
  Check(ioctl(fd, SG_GET_SCSI_ID, &id) == 0 && id.scsi_type == 5, "SG_GET_SCSI_ID: a CD/DVD device");
  int capability = ioctl(fd, CDROM_GET_CAPABILITY, 0);
  Check(capability > 0 && (capability & CDC_DVD_R) && (capability & CDC_GENERIC_PACKET), "CDROM_GET_CAPABILITY");
  Check(ioctl(fd, CDROM_DRIVE_STATUS, CDSL_CURRENT) == CDS_DISC_OK, "CDROM_DRIVE_STATUS");
  uint64_t bytes = 0;
  int sector = 0;
  Check(ioctl(fd, BLKGETSIZE64, &bytes) == 0 && bytes == 2295104ull * 2048, "BLKGETSIZE64");
  Check(ioctl(fd, BLKSSZGET, &sector) == 0 && sector == 2048, "BLKSSZGET");
  Check(ioctl(fd, 0x12345678, 0) == -1 && errno == ENOTTY, "an unknown ioctl: ENOTTY");
}

static void ReadChecks(int fd) {
  uint8_t data[5000];
  int same = pread(fd, data, 3000, 2048 * 3 + 100) == 3000;
  for (uint32_t k = 0; same && k < 3000; ++k) {
    uint32_t at = 2048 * 3 + 100 + k;
    same = data[k] == Pattern(at / 2048, at % 2048);
  }
  Check(same, "pread across blocks: READ(10) of the disc");
  Check(lseek(fd, 2048 * 10, SEEK_SET) == 2048 * 10 && read(fd, data, 2048) == 2048 && data[7] == Pattern(10, 7) &&
            lseek(fd, 0, SEEK_CUR) == 2048 * 11,
        "lseek and read move the position");
  Check(lseek(fd, 0, SEEK_END) == (off_t)(2295104ull * 2048) && read(fd, data, 16) == 0, "read at the end: 0");
  Check(write(fd, data, 16) == -1 && errno == EROFS, "write(2) to the device is refused");
}

static void LockChecks(int fd) {
  Check(flock(fd, LOCK_EX | LOCK_NB) == 0, "flock exclusive");
  struct flock held = {.l_type = F_WRLCK, .l_whence = SEEK_SET};
  Check(fcntl(fd, F_SETLK, &held) == 0, "fcntl F_SETLK write lock");
  pid_t child = fork();
  if (child == 0) {
    int other = open("/dev/sr0", O_RDONLY);
    int blocked = flock(other, LOCK_EX | LOCK_NB) == -1 && errno == EWOULDBLOCK;
    struct flock lock = {.l_type = F_WRLCK, .l_whence = SEEK_SET};
    int recordHeld = fcntl(other, F_GETLK, &lock) == 0 && lock.l_type == F_WRLCK && lock.l_pid == getppid();
    _exit(blocked && recordHeld ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  Check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "another open sees both locks held");
  Check(flock(fd, LOCK_UN) == 0, "flock unlock");
  child = fork();
  if (child == 0) {
    int other = open("/dev/sr0", O_RDONLY);
    _exit(flock(other, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
  }
  waitpid(child, &status, 0);
  Check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "unlocked: another open takes the lock");
}

static void InheritChecks(int fd, const char* self) {
  char path[64];
  snprintf(path, sizeof path, "/dev/fd/%d", fd);
  int again = open(path, O_RDONLY);
  uint8_t block[2048];
  Check(again >= 0 && pread(again, block, sizeof block, 2048 * 5) == 2048 && block[1] == Pattern(5, 1),
        "open /dev/fd/N of the drive opens the drive");
  int duplicate = dup(fd);
  char vendor[9];
  Check(duplicate >= 0 && Inquiry(duplicate, vendor), "dup of the drive");
  pid_t child = fork();
  if (child == 0) {
    char number[16];
    snprintf(number, sizeof number, "%d", fd);
    execl(self, self, "exec", number, (char*)NULL);
    _exit(2);
  }
  int status = 0;
  waitpid(child, &status, 0);
  Check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "after exec the inherited descriptor is the drive");
  if (again >= 0) close(again);
  if (duplicate >= 0) close(duplicate);
}

/* O_EXCL as the drivers answer it: /dev/sr0 exclusive against exclusive, /dev/sg0 exclusive
 * only alone; the hold is the open's, kept by a forked child after the parent closed its
 * descriptor, and gone with the last one. `held` is an exclusive open of /dev/sr0 (its only
 * descriptor), `sgOpen` another open of /dev/sg0. */
static void ExclusiveChecks(int held, int sgOpen) {
  int second = open("/dev/sr0", O_RDWR | O_NONBLOCK | O_EXCL);
  Check(second == -1 && errno == EBUSY, "a second exclusive open of /dev/sr0: EBUSY");
  int plain = open("/dev/sr0", O_RDONLY | O_NONBLOCK);
  Check(plain >= 0, "an open of /dev/sr0 that is not exclusive beside the exclusive one");
  char vendor[9];
  Check(plain >= 0 && Inquiry(plain, vendor), "it reads the drive");
  if (plain >= 0) close(plain);
  if (sgOpen >= 0) close(sgOpen);
  int sg = open("/dev/sg0", O_RDWR | O_NONBLOCK | O_EXCL);
  Check(sg >= 0, "an exclusive open of /dev/sg0, another device than /dev/sr0");
  int sgAgain = open("/dev/sg0", O_RDWR | O_NONBLOCK);
  Check(sgAgain == -1 && errno == EBUSY, "any open of /dev/sg0 beside an exclusive one: EBUSY");
  if (sg >= 0) close(sg);
  sgAgain = open("/dev/sg0", O_RDWR | O_NONBLOCK);
  Check(sgAgain >= 0, "the exclusive open of /dev/sg0 closed: /dev/sg0 opens");
  int sgExclusive = open("/dev/sg0", O_RDWR | O_NONBLOCK | O_EXCL);
  Check(sgExclusive == -1 && errno == EBUSY, "an exclusive open of /dev/sg0 beside another open: EBUSY");
  if (sgAgain >= 0) close(sgAgain);

  int copy = dup(held);
  int toChild[2], fromChild[2];
  if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
  pid_t child = fork();
  if (child == 0) {
    /* Keeps the inherited descriptors until told to end. */
    char go;
    close(toChild[1]);
    close(fromChild[0]);
    if (write(fromChild[1], "r", 1) != 1 || read(toChild[0], &go, 1) != 1) _exit(1);
    _exit(0);
  }
  close(toChild[0]);
  close(fromChild[1]);
  char ready;
  if (read(fromChild[0], &ready, 1) != 1) return;
  close(held);
  close(copy);
  int whileChildHolds = open("/dev/sr0", O_RDWR | O_NONBLOCK | O_EXCL);
  Check(whileChildHolds == -1 && errno == EBUSY, "the parent closed its descriptors: the child's still hold the drive");
  if (write(toChild[1], "e", 1) != 1) return;
  int status = 0;
  waitpid(child, &status, 0);
  int afterwards = open("/dev/sr0", O_RDWR | O_NONBLOCK | O_EXCL);
  Check(afterwards >= 0, "the last descriptor closed: the drive opens exclusively again");
  if (afterwards >= 0) close(afterwards);
}

/* Readers that share one descriptor, each reading its own blocks with pread many times:
 * every block must come back as it was recorded. */
enum { kSharedBlocks = 64, kRounds = 40, kWorkers = 4 };

static int ReadOwnBlocks(int fd, int worker) {
  uint8_t block[2048];
  for (int round = 0; round < kRounds; ++round)
    for (uint32_t lba = (uint32_t)worker; lba < kSharedBlocks; lba += kWorkers) {
      if (pread(fd, block, sizeof block, (off_t)lba * 2048) != (ssize_t)sizeof block) return 0;
      for (uint32_t i = 0; i < sizeof block; ++i)
        if (block[i] != Pattern(lba, i)) return 0;
    }
  return 1;
}

struct Reader {
  int fd;
  int worker;
  int ok;
};

static void* ReaderThread(void* argument) {
  struct Reader* reader = argument;
  reader->ok = ReadOwnBlocks(reader->fd, reader->worker);
  return NULL;
}

static void SharedDescriptorChecks(int fd) {
  pthread_t threads[kWorkers];
  struct Reader readers[kWorkers];
  for (int i = 0; i < kWorkers; ++i) {
    readers[i] = (struct Reader){fd, i, 0};
    pthread_create(&threads[i], NULL, ReaderThread, &readers[i]);
  }
  int threadsOk = 1;
  for (int i = 0; i < kWorkers; ++i) {
    pthread_join(threads[i], NULL);
    threadsOk = threadsOk && readers[i].ok;
  }
  Check(threadsOk, "threads reading through one descriptor get every block right");

  pid_t children[kWorkers];
  for (int i = 0; i < kWorkers; ++i) {
    children[i] = fork();
    if (children[i] == 0) _exit(ReadOwnBlocks(fd, i) ? 0 : 1);
  }
  int processesOk = 1;
  for (int i = 0; i < kWorkers; ++i) {
    int status = 0;
    processesOk = processesOk && waitpid(children[i], &status, 0) == children[i] && WIFEXITED(status) &&
                  WEXITSTATUS(status) == 0;
  }
  Check(processesOk, "forked processes reading through one descriptor get every block right");
}

/* Whether `length` bytes at `data` are those of the pattern from byte `at` of the disc. */
static int IsPattern(const uint8_t* data, size_t length, uint64_t at) {
  for (size_t k = 0; k < length; ++k)
    if (data[k] != Pattern((uint32_t)((at + k) / 2048), (uint32_t)((at + k) % 2048))) return 0;
  return 1;
}

/* Whether the descriptor reads block 5 of the disc. */
static int ReadsTheDisc(int fd) {
  uint8_t block[2048];
  return fd >= 0 && pread(fd, block, sizeof block, 5 * 2048) == (ssize_t)sizeof block && IsPattern(block, sizeof block, 5 * 2048);
}

/* Every name by which the kernel would reach /dev/sr0 opens and stats the drive; names that
 * lead elsewhere do not. Paths are resolved as the kernel walks them. */
static void PathChecks(void) {
  char folder[] = "/tmp/qmvr-probe-XXXXXX", link[64], chain[64], name[PATH_MAX];
  if (mkdtemp(folder) == NULL) return;
  snprintf(link, sizeof link, "%s/drive", folder);
  snprintf(chain, sizeof chain, "%s/chain", folder);
  Check(symlink("/dev/sr0", link) == 0 && symlink("drive", chain) == 0, "links to /dev/sr0 made");
  const char* const forms[] = {"/dev/./sr0", "//dev/sr0", "/dev/../dev/sr0", "/dev//./cdrom", link, chain};
  for (size_t i = 0; i < sizeof forms / sizeof forms[0]; ++i) {
    char what[128];
    struct stat st;
    int fd = open(forms[i], O_RDONLY);
    snprintf(what, sizeof what, "open %s reads the disc, stat is block 11,0", forms[i]);
    Check(ReadsTheDisc(fd) && stat(forms[i], &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == makedev(11, 0) &&
              access(forms[i], R_OK) == 0,
          what);
    if (fd >= 0) close(fd);
  }
  Check(realpath(chain, name) != NULL && strcmp(name, "/dev/sr0") == 0, "realpath of a chain of links: /dev/sr0");
  struct stat st;
  Check(lstat(link, &st) == 0 && S_ISLNK(st.st_mode), "lstat of a link to the drive: the link");
  Check(open(link, O_RDONLY | O_NOFOLLOW) == -1 && errno == ELOOP, "O_NOFOLLOW through a link: ELOOP");
  Check(open("/dev/sr0/", O_RDONLY) == -1 && open("/dev/sr0/x", O_RDONLY) == -1, "the drive is no folder");
  Check(stat("/dev/sr00", &st) != 0 && stat("/dev/./sr1", &st) != 0, "names near the drive's are not it");

  int dev = open("/dev", O_RDONLY | O_DIRECTORY);
  int fd = openat(dev, "sr0", O_RDONLY);
  Check(ReadsTheDisc(fd), "openat of sr0 in a descriptor of /dev");
  if (fd >= 0) close(fd);
  fd = openat(dev, "../dev/./sg0", O_RDWR);
  Check(fd >= 0 && fstatat(dev, "sg0", &st, 0) == 0 && S_ISCHR(st.st_mode), "openat and fstatat of sg0 relative to /dev");
  if (fd >= 0) close(fd);
  if (dev >= 0) close(dev);
  char here[PATH_MAX];
  if (getcwd(here, sizeof here) != NULL && chdir("/dev") == 0) {
    fd = open("sr0", O_RDONLY);
    Check(ReadsTheDisc(fd) && stat("./sr0", &st) == 0 && S_ISBLK(st.st_mode), "sr0 relative to the working folder /dev");
    if (fd >= 0) close(fd);
    if (chdir(here) != 0) Check(0, "back to the working folder");
  }
  unlink(chain);
  unlink(link);
  rmdir(folder);
}

/* The C library's streams open the drive by any of its names and read the disc through it;
 * their descriptor is the drive's. */
static void StreamChecks(const char* self) {
  uint8_t data[3000];
  FILE* stream = fopen("/dev/./sr0", "rb");
  int sector = 0;
  Check(stream != NULL && fseek(stream, 2048 * 7 + 5, SEEK_SET) == 0 && fread(data, 1, sizeof data, stream) == sizeof data &&
            IsPattern(data, sizeof data, 2048 * 7 + 5) && ftell(stream) == 2048 * 7 + 5 + (long)sizeof data &&
            ioctl(fileno(stream), BLKSSZGET, &sector) == 0 && sector == 2048,
        "fopen, fseek, fread, ftell; an ioctl on its fileno");
  if (stream != NULL) fclose(stream);
  stream = fopen64("/dev/cdrom", "r");
  Check(stream != NULL && fread(data, 1, 2048, stream) == 2048 && IsPattern(data, 2048, 0), "fopen64");
  Check(stream != NULL && fwrite(data, 1, 16, stream) == 0, "a stream opened for reading does not write");
  if (stream != NULL) fclose(stream);
  int fd = open("/dev/sr0", O_RDONLY);
  stream = fd >= 0 ? fdopen(fd, "r") : NULL;
  Check(stream != NULL && fread(data, 1, 100, stream) == 100 && IsPattern(data, 100, 0), "fdopen of a descriptor of the drive");
  if (stream != NULL) fclose(stream);

  /* A child whose standard input the spawn opens on the drive. */
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int added = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "//dev/sr0", O_RDONLY, 0);
  pid_t child = -1;
  char* arguments[] = {(char*)self, "stdin", NULL};
  int spawned = added == 0 ? posix_spawn(&child, self, &actions, NULL, arguments, environ) : added;
  posix_spawn_file_actions_destroy(&actions);
  int status = -1;
  if (spawned == 0) waitpid(child, &status, 0);
  Check(spawned == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0, "posix_spawn's open action opens the drive");

  /* freopen onto stdin keeps its descriptor 0. */
  FILE* reopened = freopen("/dev/../dev/sr0", "r", stdin);
  Check(reopened != NULL && reopened == stdin && fileno(stdin) == STDIN_FILENO && fread(data, 1, 2048, stdin) == 2048 &&
            IsPattern(data, 2048, 0) && pread(STDIN_FILENO, data, 2048, 2048 * 3) == 2048 && IsPattern(data, 2048, 2048 * 3),
        "freopen of stdin onto the drive");
}

/* The CD-ROM and DVD ioctls of the block device, on the formatted DVD+RW: one track of the
 * disc's capacity (MMC's TOC of a DVD+RW), its physical format information of book type
 * DVD+RW (1001b), no copy protection, one session. */
static void CdromChecks(int fd) {
  const int blocks = 2295104;
  int capability = ioctl(fd, CDROM_GET_CAPABILITY, 0);
  Check(capability > 0 && (capability & CDC_DVD) && (capability & CDC_PLAY_AUDIO) && (capability & CDC_MULTI_SESSION),
        "CDROM_GET_CAPABILITY: reads DVDs, answers the TOC");
  struct cdrom_tochdr header = {0};
  Check(ioctl(fd, CDROMREADTOCHDR, &header) == 0 && header.cdth_trk0 == 1 && header.cdth_trk1 == 1, "CDROMREADTOCHDR");
  struct cdrom_tocentry entry = {.cdte_track = 1, .cdte_format = CDROM_LBA};
  Check(ioctl(fd, CDROMREADTOCENTRY, &entry) == 0 && entry.cdte_addr.lba == 0 && (entry.cdte_ctrl & CDROM_DATA_TRACK) &&
            entry.cdte_format == CDROM_LBA,
        "CDROMREADTOCENTRY of track 1 in LBA form");
  entry = (struct cdrom_tocentry){.cdte_track = CDROM_LEADOUT, .cdte_format = CDROM_LBA};
  Check(ioctl(fd, CDROMREADTOCENTRY, &entry) == 0 && entry.cdte_addr.lba >= 64 && entry.cdte_addr.lba <= blocks,
        "CDROMREADTOCENTRY of the lead-out: after the recorded blocks");
  int msf = entry.cdte_addr.lba + 150;
  entry = (struct cdrom_tocentry){.cdte_track = CDROM_LEADOUT, .cdte_format = CDROM_MSF};
  Check(ioctl(fd, CDROMREADTOCENTRY, &entry) == 0 && entry.cdte_addr.msf.minute == msf / 4500 &&
            entry.cdte_addr.msf.second == msf / 75 % 60 && entry.cdte_addr.msf.frame == msf % 75,
        "CDROMREADTOCENTRY of the lead-out in MSF form: the same address");
  entry = (struct cdrom_tocentry){.cdte_track = 1, .cdte_format = 7};
  Check(ioctl(fd, CDROMREADTOCENTRY, &entry) == -1 && errno == EINVAL, "CDROMREADTOCENTRY of an unknown form: EINVAL");
  struct cdrom_multisession session = {.addr_format = CDROM_LBA};
  Check(ioctl(fd, CDROMMULTISESSION, &session) == 0 && session.addr.lba == 0 && session.xa_flag == 0,
        "CDROMMULTISESSION: one session");
  long last = 0;
  Check(ioctl(fd, CDROM_LAST_WRITTEN, &last) == 0 && last > 0 && last <= blocks, "CDROM_LAST_WRITTEN");
  Check(ioctl(fd, CDROM_DISC_STATUS) == CDS_DATA_1, "CDROM_DISC_STATUS: data");
  dvd_struct dvd = {.type = DVD_STRUCT_PHYSICAL};
  Check(ioctl(fd, DVD_READ_STRUCT, &dvd) == 0 && dvd.physical.layer[0].book_type == 9 &&
            dvd.physical.layer[0].start_sector == 0x30000,
        "DVD_READ_STRUCT physical: DVD+RW from sector 30000h");
  dvd = (dvd_struct){.type = DVD_STRUCT_COPYRIGHT};
  Check(ioctl(fd, DVD_READ_STRUCT, &dvd) == 0 && dvd.copyright.cpst == 0, "DVD_READ_STRUCT copyright: none");
  dvd = (dvd_struct){.type = 9};
  Check(ioctl(fd, DVD_READ_STRUCT, &dvd) == -1 && errno == EINVAL, "DVD_READ_STRUCT of an unknown type: EINVAL");
  struct cdrom_subchnl q = {.cdsc_format = CDROM_LBA};
  Check(ioctl(fd, CDROMSUBCHNL, &q) == 0 && q.cdsc_trk == 1, "CDROMSUBCHNL: at track 1");
  uint8_t sector[CD_FRAMESIZE_RAW] = {0, 2, 0};
  Check(ioctl(fd, CDROMREADRAW, sector) == -1 && errno == EIO, "CDROMREADRAW of a DVD: refused");
}

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "stdin") == 0) {
    uint8_t block[2048];
    return fread(block, 1, sizeof block, stdin) == sizeof block && IsPattern(block, sizeof block, 0) ? 0 : 1;
  }
  if (argc == 3 && strcmp(argv[1], "exec") == 0) {
    char vendor[9];
    return Inquiry(atoi(argv[2]), vendor) ? 0 : 1;
  }
  StatChecks();
  ListingChecks();
  int fd = open("/dev/sr0", O_RDWR | O_NONBLOCK | O_EXCL);
  Check(fd >= 0, "open /dev/sr0");
  if (fd < 0) return 1;
  int sg = open("/dev/sg0", O_RDWR);
  struct stat st;
  Check(sg >= 0 && fstat(sg, &st) == 0 && S_ISCHR(st.st_mode), "open and fstat /dev/sg0");
  DeviceChecks(fd);
  CdromChecks(fd);
  ReadChecks(fd);
  LockChecks(fd);
  InheritChecks(fd, argv[0]);
  SharedDescriptorChecks(fd);
  PathChecks();
  ExclusiveChecks(fd, sg); /* closes both */
  StreamChecks(argv[0]);
  return failures == 0 ? 0 : 1;
}
