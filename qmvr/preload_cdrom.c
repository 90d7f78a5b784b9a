/* The CD-ROM and DVD ioctls of /dev/sr0 under `qmvr run`, answered as Linux's cdrom and sr
 * drivers answer them: each is made of the MMC commands those drivers send (READ TOC/PMA/ATIP,
 * READ DISC INFORMATION, READ TRACK INFORMATION, READ SUB-CHANNEL, READ DVD STRUCTURE, READ CD,
 * MODE SENSE of page 2Ah) and decoded from the drive's answers as they decode them, so that
 * readers (libcdio, libblkid, libdvdread, players) see what a real drive gives them. The
 * structures and numbers are those of <linux/cdrom.h>. */
#define _GNU_SOURCE
#include <errno.h>
#include <linux/cdrom.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "qmvr/preload.h"

enum {
  kTrackInformationBytes = 36, /* the driver's track_information */
  kDiscInformationBytes = 34,  /* the driver's disc_information */
  kPage2aRoom = 64,
};

static int Fail(int error) {
  errno = error;
  return -1;
}

static uint32_t Be32(const uint8_t* b) { return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3]; }
static uint16_t Be16(const uint8_t* b) { return (uint16_t)(b[0] << 8 | b[1]); }

/* ---- addresses ------------------------------------------------------------------------- */

static int LbaOfMsf(uint8_t minute, uint8_t second, uint8_t frame) {
  return (minute * CD_SECS + second) * CD_FRAMES + frame - CD_MSF_OFFSET;
}

/* The driver's sanitize_format: an address in `*format` made the `wanted` one. */
static void Sanitize(union cdrom_addr* address, uint8_t* format, uint8_t wanted) {
  if (*format == wanted) return;
  if (wanted == CDROM_LBA) {
    address->lba = LbaOfMsf(address->msf.minute, address->msf.second, address->msf.frame);
  } else {
    int lba = address->lba + CD_MSF_OFFSET;
    address->msf.frame = (uint8_t)(lba % CD_FRAMES);
    lba /= CD_FRAMES;
    address->msf.second = (uint8_t)(lba % CD_SECS);
    address->msf.minute = (uint8_t)(lba / CD_SECS);
  }
  *format = wanted;
}

/* ---- what the drive can do --------------------------------------------------------------- */

/* What the sr driver offers before it asks the drive (its SR_CAPABILITIES). */
#define SR_CAPABILITIES                                                                                        \
  (CDC_CLOSE_TRAY | CDC_OPEN_TRAY | CDC_LOCK | CDC_SELECT_SPEED | CDC_SELECT_DISC | CDC_MULTI_SESSION |      \
   CDC_MCN | CDC_MEDIA_CHANGED | CDC_PLAY_AUDIO | CDC_RESET | CDC_DRIVE_STATUS | CDC_CD_R | CDC_CD_RW |       \
   CDC_DVD | CDC_DVD_R | CDC_DVD_RAM | CDC_GENERIC_PACKET | CDC_MRW | CDC_MRW_W | CDC_RAM)

/* CDROM_GET_CAPABILITY: the sr driver's capabilities less what the drive's capabilities page
 * (2Ah, by MODE SENSE(10)) says it cannot do; a drive without that page keeps only what
 * every drive does. No changer here: one slot. */
static int Capabilities(int fd) {
  uint8_t cdb[10] = {0x5A, 0x08, 0x2A, 0, 0, 0, 0, 0, kPage2aRoom, 0}, page[kPage2aRoom] = {0};
  uint32_t got = 0;
  int mask = CDC_SELECT_DISC;
  int asked = qmvr_command(fd, cdb, sizeof cdb, page, sizeof page, &got);
  size_t n = 8 + (size_t)Be16(page + 6); /* after the header and any block descriptors */
  if (asked != 0 || got < n + 7 || (page[n] & 0x3F) != 0x2A) {
    mask |= CDC_CD_R | CDC_CD_RW | CDC_DVD_R | CDC_DVD | CDC_DVD_RAM | CDC_SELECT_SPEED | CDC_MRW | CDC_MRW_W |
            CDC_RAM;
    return SR_CAPABILITIES & ~mask;
  }
  if ((page[n + 2] & 0x08) == 0) mask |= CDC_DVD;     /* reads no DVD-ROM */
  if ((page[n + 3] & 0x20) == 0) mask |= CDC_DVD_RAM; /* writes no DVD-RAM */
  if ((page[n + 3] & 0x10) == 0) mask |= CDC_DVD_R;   /* writes no DVD-R */
  if ((page[n + 3] & 0x02) == 0) mask |= CDC_CD_RW;   /* writes no CD-RW */
  if ((page[n + 3] & 0x01) == 0) mask |= CDC_CD_R;    /* writes no CD-R */
  if ((page[n + 6] & 0x08) == 0) mask |= CDC_OPEN_TRAY; /* cannot eject */
  return SR_CAPABILITIES & ~mask;
}

static int Can(int fd, int capability) { return (Capabilities(fd) & capability) != 0; }

/* ---- the table of contents ---------------------------------------------------------------- */

/* READ TOC/PMA/ATIP of `format` (0 TOC, 1 session information) for `track`, 12 bytes. */
static int ReadToc(int fd, uint8_t format, int msf, uint8_t track, uint8_t answer[12], uint32_t* got) {
  uint8_t cdb[10] = {0x43, (uint8_t)(msf ? 0x02 : 0), format, 0, 0, 0, track, 0, 12, 0};
  memset(answer, 0, 12);
  return qmvr_command(fd, cdb, sizeof cdb, answer, 12, got);
}

/* CDROMREADTOCHDR: the first and the last track of the disc. */
static int TocHeader(int fd, struct cdrom_tochdr* header) {
  uint8_t answer[12];
  int error = ReadToc(fd, 0, 0, 0, answer, NULL);
  if (error) return error;
  header->cdth_trk0 = answer[2];
  header->cdth_trk1 = answer[3];
  return 0;
}

/* The sr driver's own TOC entry: always asked in MSF form, as the cdrom driver asks it. */
static int TocEntryMsf(int fd, struct cdrom_tocentry* entry) {
  uint8_t answer[12];
  int error = ReadToc(fd, 0, 1, entry->cdte_track, answer, NULL);
  if (error) return error;
  entry->cdte_ctrl = answer[5] & 0x0F;
  entry->cdte_adr = answer[5] >> 4;
  entry->cdte_datamode = (entry->cdte_ctrl & CDROM_DATA_TRACK) ? 1 : 0;
  entry->cdte_format = CDROM_MSF;
  entry->cdte_addr.msf.minute = answer[9];
  entry->cdte_addr.msf.second = answer[10];
  entry->cdte_addr.msf.frame = answer[11];
  return 0;
}

/* CDROMREADTOCENTRY: a track's entry (CDROM_LEADOUT: the lead-out) in the form asked. */
static int TocEntry(int fd, struct cdrom_tocentry* entry) {
  uint8_t wanted = entry->cdte_format;
  if (wanted != CDROM_MSF && wanted != CDROM_LBA) return EINVAL;
  int error = TocEntryMsf(fd, entry);
  if (error) return error;
  Sanitize(&entry->cdte_addr, &entry->cdte_format, wanted);
  return 0;
}

/* CDROMMULTISESSION: the start of the last session as the sr driver finds it when a disc is
 * loaded (the session information of READ TOC; none when the last session begins with track
 * 1). A disc with a later session is taken to be an XA disc, as the driver takes it. */
static int MultiSession(int fd, struct cdrom_multisession* session) {
  uint8_t wanted = session->addr_format;
  if (wanted != CDROM_MSF && wanted != CDROM_LBA) return EINVAL;
  uint8_t answer[12];
  uint32_t got = 0;
  int32_t start = 0;
  if (ReadToc(fd, 1, 0, 0, answer, &got) == 0 && Be16(answer) >= 0x0A && answer[6] > 1) start = (int32_t)Be32(answer + 8);
  session->addr.lba = start;
  session->xa_flag = start > 0;
  session->addr_format = CDROM_LBA;
  Sanitize(&session->addr, &session->addr_format, wanted);
  return 0;
}

/* ---- the last written block ---------------------------------------------------------------- */

/* READ DISC INFORMATION or READ TRACK INFORMATION as the cdrom driver asks them: the length
 * first, then as much as the drive has up to the driver's structure. Returns the bytes the
 * answer holds, or -errno. */
static int AskTwice(int fd, uint8_t* cdb, uint8_t lengthAt, uint8_t* answer, uint32_t room, uint32_t first) {
  cdb[lengthAt] = (uint8_t)first;
  memset(answer, 0, room);
  int error = qmvr_command(fd, cdb, 10, answer, first, NULL);
  if (error) return -error;
  uint32_t length = Be16(answer) + 2u;
  if (length > room) length = room;
  cdb[lengthAt] = (uint8_t)length;
  error = qmvr_command(fd, cdb, 10, answer, length, NULL);
  return error ? -error : (int)length;
}

static int TrackInformation(int fd, uint32_t track, uint8_t answer[kTrackInformationBytes]) {
  uint8_t cdb[10] = {0x52, 0x01, 0, 0, (uint8_t)(track >> 8), (uint8_t)track, 0, 0, 0, 0};
  return AskTwice(fd, cdb, 8, answer, kTrackInformationBytes, 8);
}

/* CDROM_LAST_WRITTEN: the last recorded block of the last track that holds any, from READ
 * TRACK INFORMATION, else the lead-out of the TOC, as the cdrom driver finds it. */
static int LastWritten(int fd, long* last) {
  uint8_t disc[kDiscInformationBytes], track[kTrackInformationBytes];
  uint8_t cdb[10] = {0x51};
  int size = AskTwice(fd, cdb, 8, disc, sizeof disc, 2);
  if (size >= 7) {
    uint32_t number = (uint32_t)(size >= 12 ? disc[11] : 0) << 8 | disc[6];
    int trackSize = TrackInformation(fd, number, track);
    if (trackSize >= 24 && (track[6] & 0x40) /* blank */ && number > 1)
      trackSize = TrackInformation(fd, --number, track);
    else if (trackSize >= 24 && (track[6] & 0x40))
      trackSize = -1;
    if (trackSize >= 28) {
      if ((track[7] & 0x02) && trackSize >= 32) { /* the last recorded address is valid */
        *last = (long)Be32(track + 28);
      } else {
        *last = (long)Be32(track + 8) + (long)Be32(track + 24);
        if (Be32(track + 16)) *last -= (long)Be32(track + 16) + 7;
      }
      return 0;
    }
  }
  if (!Can(fd, CDC_PLAY_AUDIO)) return ENOSYS;
  struct cdrom_tocentry leadOut = {.cdte_track = CDROM_LEADOUT, .cdte_format = CDROM_LBA};
  int error = TocEntry(fd, &leadOut);
  if (error) return error;
  *last = leadOut.cdte_addr.lba;
  return 0;
}

/* ---- the kind of disc ---------------------------------------------------------------------- */

/* CDROM_DISC_STATUS: what the tracks of the TOC are, counted as the cdrom driver counts them.
 * Its entries are asked in MSF form, whose format is never that of a CD-i or XA track, so a
 * disc of data tracks is CDS_DATA_1 whatever their mode, as the driver reports it. */
static int DiscStatus(int fd) {
  if (!Can(fd, CDC_PLAY_AUDIO)) return CDS_NO_INFO;
  struct cdrom_tochdr header;
  int error = TocHeader(fd, &header);
  if (error) return error == ENOMEDIUM ? CDS_NO_DISC : CDS_NO_INFO;
  int audio = 0, data = 0, cdi = 0, xa = 0;
  for (int number = header.cdth_trk0; number <= header.cdth_trk1; ++number) {
    struct cdrom_tocentry entry = {.cdte_track = (uint8_t)number, .cdte_format = CDROM_MSF};
    if (TocEntryMsf(fd, &entry) != 0) return CDS_NO_INFO;
    if (!(entry.cdte_ctrl & CDROM_DATA_TRACK))
      ++audio;
    else if (entry.cdte_format == 0x10)
      ++cdi;
    else if (entry.cdte_format == 0x20)
      ++xa;
    else
      ++data;
  }
  if (audio > 0) return data == 0 && cdi == 0 && xa == 0 ? CDS_AUDIO : CDS_MIXED;
  if (cdi > 0) return CDS_XA_2_2;
  if (xa > 0) return CDS_XA_2_1;
  if (data > 0) return CDS_DATA_1;
  return CDS_NO_INFO;
}

/* ---- the sub-channel ------------------------------------------------------------------------ */

/* READ SUB-CHANNEL of Q data in `format` (1 current position, 2 media catalogue number). */
static int ReadSubChannel(int fd, uint8_t format, int msf, uint8_t* answer, uint8_t length) {
  uint8_t cdb[10] = {0x42, (uint8_t)(msf ? 0x02 : 0), 0x40, format, 0, 0, 0, 0, length, 0};
  memset(answer, 0, length);
  return qmvr_command(fd, cdb, sizeof cdb, answer, length, NULL);
}

/* CDROMSUBCHNL: the current position, asked in MSF form and given in the form asked. */
static int SubChannel(int fd, struct cdrom_subchnl* q) {
  uint8_t wanted = q->cdsc_format;
  if (wanted != CDROM_MSF && wanted != CDROM_LBA) return EINVAL;
  uint8_t answer[16];
  int error = ReadSubChannel(fd, 1, 1, answer, sizeof answer);
  if (error) return error;
  q->cdsc_audiostatus = answer[1];
  q->cdsc_adr = answer[5] >> 4;
  q->cdsc_ctrl = answer[5] & 0x0F;
  q->cdsc_trk = answer[6];
  q->cdsc_ind = answer[7];
  q->cdsc_absaddr.msf.minute = answer[9];
  q->cdsc_absaddr.msf.second = answer[10];
  q->cdsc_absaddr.msf.frame = answer[11];
  q->cdsc_reladdr.msf.minute = answer[13];
  q->cdsc_reladdr.msf.second = answer[14];
  q->cdsc_reladdr.msf.frame = answer[15];
  uint8_t format = CDROM_MSF;
  Sanitize(&q->cdsc_absaddr, &format, wanted);
  format = CDROM_MSF;
  Sanitize(&q->cdsc_reladdr, &format, wanted);
  q->cdsc_format = wanted;
  return 0;
}

/* CDROM_GET_MCN: the media catalogue number's 13 digits as the drive gives them (zeros when
 * the disc has none). */
static int CatalogueNumber(int fd, struct cdrom_mcn* mcn) {
  uint8_t answer[24];
  int error = ReadSubChannel(fd, 2, 0, answer, sizeof answer);
  if (error) return error;
  memcpy(mcn->medium_catalog_number, answer + 9, 13);
  mcn->medium_catalog_number[13] = 0;
  return 0;
}

/* ---- DVD structures ------------------------------------------------------------------------ */

/* READ DVD STRUCTURE of `format` for `layer` into `answer` (`length` bytes). */
static int ReadDvdStructure(int fd, uint8_t format, uint8_t layer, uint8_t agid, uint8_t* answer, uint16_t length) {
  uint8_t cdb[12] = {0xAD, 0, 0, 0, 0, 0, layer, format, (uint8_t)(length >> 8), (uint8_t)length, (uint8_t)(agid << 6), 0};
  memset(answer, 0, length);
  return qmvr_command(fd, cdb, sizeof cdb, answer, length, NULL);
}

static int DvdPhysical(int fd, dvd_struct* s) {
  uint8_t number = s->physical.layer_num, answer[21];
  if (number >= DVD_LAYERS) return EINVAL;
  int error = ReadDvdStructure(fd, DVD_STRUCT_PHYSICAL, number, 0, answer, sizeof answer);
  if (error) return error;
  const uint8_t* base = answer + 4;
  struct dvd_layer* layer = &s->physical.layer[number];
  memset(layer, 0, sizeof *layer);
  layer->book_version = base[0] & 0x0F;
  layer->book_type = base[0] >> 4;
  layer->min_rate = base[1] & 0x0F;
  layer->disc_size = base[1] >> 4;
  layer->layer_type = base[2] & 0x0F;
  layer->track_path = (base[2] >> 4) & 1;
  layer->nlayers = (base[2] >> 5) & 3;
  layer->track_density = base[3] & 0x0F;
  layer->linear_density = base[3] >> 4;
  layer->start_sector = (uint32_t)base[5] << 16 | (uint32_t)base[6] << 8 | base[7];
  layer->end_sector = (uint32_t)base[9] << 16 | (uint32_t)base[10] << 8 | base[11];
  layer->end_sector_l0 = (uint32_t)base[13] << 16 | (uint32_t)base[14] << 8 | base[15];
  layer->bca = base[16] >> 7;
  return 0;
}

static int DvdCopyright(int fd, dvd_struct* s) {
  uint8_t answer[8];
  int error = ReadDvdStructure(fd, DVD_STRUCT_COPYRIGHT, s->copyright.layer_num, 0, answer, sizeof answer);
  if (error) return error;
  s->copyright.cpst = answer[4];
  s->copyright.rmi = answer[5];
  return 0;
}

static int DvdDiscKey(int fd, dvd_struct* s) {
  uint8_t answer[4 + sizeof s->disckey.value];
  int error = ReadDvdStructure(fd, DVD_STRUCT_DISCKEY, 0, (uint8_t)s->disckey.agid, answer, sizeof answer);
  if (error) return error;
  memcpy(s->disckey.value, answer + 4, sizeof s->disckey.value);
  return 0;
}

static int DvdBca(int fd, dvd_struct* s) {
  uint8_t answer[4 + 188];
  int error = ReadDvdStructure(fd, DVD_STRUCT_BCA, 0, 0, answer, sizeof answer);
  if (error) return error;
  int length = Be16(answer);
  if (length < 12 || length > 188) return EIO;
  s->bca.len = length;
  memcpy(s->bca.value, answer + 4, (size_t)length);
  return 0;
}

static int DvdManufacturer(int fd, dvd_struct* s) {
  uint8_t answer[4 + sizeof s->manufact.value];
  int error = ReadDvdStructure(fd, DVD_STRUCT_MANUFACT, 0, 0, answer, sizeof answer);
  if (error) return error;
  int length = Be16(answer);
  if (length > (int)sizeof s->manufact.value) length = sizeof s->manufact.value;
  s->manufact.len = length;
  memcpy(s->manufact.value, answer + 4, (size_t)length);
  return 0;
}

/* DVD_READ_STRUCT: the structure s->type names, decoded into its member of the union. */
static int DvdStructure(int fd, dvd_struct* s) {
  if (!Can(fd, CDC_DVD)) return ENOSYS;
  switch (s->type) {
    case DVD_STRUCT_PHYSICAL:
      return DvdPhysical(fd, s);
    case DVD_STRUCT_COPYRIGHT:
      return DvdCopyright(fd, s);
    case DVD_STRUCT_DISCKEY:
      return DvdDiscKey(fd, s);
    case DVD_STRUCT_BCA:
      return DvdBca(fd, s);
    case DVD_STRUCT_MANUFACT:
      return DvdManufacturer(fd, s);
    default:
      return EINVAL;
  }
}

/* ---- reading sectors ------------------------------------------------------------------------ */

/* READ CD of `count` blocks from `lba` of the expected sector type `type` with the fields
 * `fields` (byte 9 of the CDB), `blockBytes` each. */
static int ReadCd(int fd, int lba, uint32_t count, uint8_t type, uint8_t fields, void* data, uint32_t blockBytes) {
  uint8_t cdb[12] = {0xBE, (uint8_t)(type << 2), (uint8_t)(lba >> 24), (uint8_t)(lba >> 16), (uint8_t)(lba >> 8),
                     (uint8_t)lba, (uint8_t)(count >> 16), (uint8_t)(count >> 8), (uint8_t)count, fields, 0, 0};
  return qmvr_command(fd, cdb, sizeof cdb, data, count * blockBytes, NULL);
}

/* CDROMREADRAW, CDROMREADMODE1, CDROMREADMODE2: one sector at the MSF address the argument
 * holds, written over the argument: the whole 2352 bytes, the 2048 bytes of Mode 1 user data,
 * or the 2336 bytes after the header. */
static int ReadSector(int fd, unsigned long request, void* arg) {
  const struct cdrom_msf* msf = arg;
  int lba = LbaOfMsf(msf->cdmsf_min0, msf->cdmsf_sec0, msf->cdmsf_frame0);
  if (lba < 0) return EINVAL;
  uint8_t sector[CD_FRAMESIZE_RAW];
  uint32_t bytes = request == CDROMREADRAW ? CD_FRAMESIZE_RAW : request == CDROMREADMODE1 ? CD_FRAMESIZE : CD_FRAMESIZE_RAW0;
  uint8_t fields = request == CDROMREADRAW ? 0xF8 : request == CDROMREADMODE1 ? 0x10 : 0x58;
  int error = ReadCd(fd, lba, 1, request == CDROMREADMODE1 ? 2 : 0, fields, sector, bytes);
  if (error) return error;
  memcpy(arg, sector, bytes);
  return 0;
}

/* CDROMREADAUDIO: whole CD-DA frames (at most 75) into the caller's buffer. */
static int ReadAudio(int fd, struct cdrom_read_audio* audio) {
  int lba;
  if (audio->addr_format == CDROM_MSF)
    lba = LbaOfMsf(audio->addr.msf.minute, audio->addr.msf.second, audio->addr.msf.frame);
  else if (audio->addr_format == CDROM_LBA)
    lba = audio->addr.lba;
  else
    return EINVAL;
  if (lba < 0 || audio->nframes <= 0 || audio->nframes > CD_FRAMES) return EINVAL;
  return ReadCd(fd, lba, (uint32_t)audio->nframes, 1, 0x10, audio->buf, CD_FRAMESIZE_RAW);
}

/* ---- the ioctls ------------------------------------------------------------------------------ */

static int Done(int error, int* result) {
  *result = error ? Fail(error) : 0;
  return 1;
}

int qmvr_cdrom_ioctl(int fd, unsigned long request, void* arg, int* result) {
  switch (request) {
    case CDROM_GET_CAPABILITY:
      *result = Capabilities(fd);
      return 1;
    case CDROMREADTOCHDR:
      return Done(Can(fd, CDC_PLAY_AUDIO) ? TocHeader(fd, arg) : ENOSYS, result);
    case CDROMREADTOCENTRY:
      return Done(Can(fd, CDC_PLAY_AUDIO) ? TocEntry(fd, arg) : ENOSYS, result);
    case CDROMMULTISESSION:
      return Done(MultiSession(fd, arg), result);
    case CDROM_LAST_WRITTEN:
      return Done(LastWritten(fd, arg), result);
    case CDROM_DISC_STATUS:
      *result = DiscStatus(fd);
      return 1;
    case CDROMSUBCHNL:
      return Done(SubChannel(fd, arg), result);
    case CDROM_GET_MCN:
      return Done(CatalogueNumber(fd, arg), result);
    case DVD_READ_STRUCT:
      return Done(DvdStructure(fd, arg), result);
    case CDROMREADRAW:
    case CDROMREADMODE1:
    case CDROMREADMODE2:
      return Done(ReadSector(fd, request, arg), result);
    case CDROMREADAUDIO:
      return Done(ReadAudio(fd, arg), result);
    default:
      return 0;
  }
}
