// Identification and drive state: TEST UNIT READY, REQUEST SENSE, INQUIRY, MODE SENSE(10)
// and MODE SELECT(10) of the error recovery, write parameters and capabilities pages,
// GET CONFIGURATION, SET CD SPEED, SET STREAMING, GET PERFORMANCE, GET EVENT STATUS
// NOTIFICATION, READ BUFFER CAPACITY.
#include <algorithm>
#include <cstring>

#include "vdrive/bytes.h"
#include "vdrive/engine.h"

namespace qm::vdrive {
namespace {

constexpr uint8_t kCapabilitiesPage = 0x2A;
constexpr uint8_t kAllPages = 0x3F;
constexpr uint8_t kErrorRecoveryPage = 0x01;
constexpr uint8_t kTimeoutPage = 0x1D;
constexpr size_t kModeHeaderBytes = 8;
constexpr size_t kInquiryBytes = 96;

void PutPadded(uint8_t* field, size_t width, const std::string& text) {
  std::memset(field, ' ', width);
  std::memcpy(field, text.data(), std::min(width, text.size()));
}

uint8_t Bit(bool on, int position) { return static_cast<uint8_t>(on ? 1u << position : 0); }

// Page control field of MODE SENSE.
enum PageControl : uint8_t { kCurrent = 0, kChangeable = 1, kDefault = 2, kSaved = 3 };

// Page 5 bits a host may change, byte by byte (MODE SENSE with page control 1).
void PutWriteParametersMask(uint8_t* page) {
  page[2] = 0x7F;                    // BUFE, LS_V, test write, write type
  page[3] = 0xFF;                    // multi-session, FP, copy, track mode
  page[4] = 0x0F;                    // data block type
  page[5] = 0xFF;                    // link size
  page[7] = 0x3F;                    // host application code
  page[8] = 0xFF;                    // session format
  std::memset(page + 10, 0xFF, 4);   // packet size
  std::memset(page + 14, 0xFF, 2);   // audio pause length
  std::memset(page + 16, 0xFF, 32);  // media catalog number, ISRC
  std::memset(page + 48, 0xFF, 4);   // sub-header
}

}  // namespace

void Engine::TestUnitReady(Command& c) {
  if (faults_.notReadyProbes > 0) {
    --faults_.notReadyProbes;
    return c.Refuse(sense::kBecomingReady);
  }
  if (Busy()) {
    c.Refuse(busySense_);
    c.Outcome()->sense[15] = 0x80;
    PutBe16(c.Outcome()->sense, 16, BusyProgress());
    return;
  }
  RequireMedium(c);
}

void Engine::RequestSense(Command& c) {
  if (c.Byte(1) & 0x01) return c.Refuse(sense::kInvalidFieldInCdb);  // descriptor format
  uint8_t data[18] = {};
  Sense current = Busy() ? busySense_ : lastSense_;
  data[0] = 0x70;
  data[2] = current.key;
  data[7] = 10;
  data[12] = current.asc;
  data[13] = current.ascq;
  if (Busy()) {
    data[15] = 0x80;
    PutBe16(data, 16, BusyProgress());
  }
  c.Send(data, sizeof data, c.Byte(4));
}

void Engine::Inquiry(Command& c) {
  // No vital product data pages; CmdDt is obsolete.
  if ((c.Byte(1) & 0x03) || c.Byte(2) != 0) return c.Refuse(sense::kInvalidFieldInCdb);
  uint8_t* r = reply_.data();
  std::memset(r, 0, kInquiryBytes);
  r[0] = 0x05;  // peripheral qualifier 0, device type 5: CD/DVD device
  r[1] = 0x80;  // removable medium
  r[2] = 0x05;  // SPC-3
  r[3] = 0x02;  // response data format 2
  r[4] = kInquiryBytes - 5;
  PutPadded(r + 8, 8, config_.vendor);
  PutPadded(r + 16, 16, config_.product);
  PutPadded(r + 32, 4, config_.revision);
  c.Send(r, kInquiryBytes, c.Be16(3));
}

size_t Engine::PutCapabilitiesPage(uint8_t* p, uint8_t control) const {
  // Capabilities and mechanical status (MMC-3): 32 bytes, then one write speed performance
  // descriptor per write speed: of the loaded medium, as GET PERFORMANCE gives them, or the
  // CD speeds without one the drive records on. Nothing in it is changeable.
  const SpeedList writeSpeeds = WriteSpeedsOrCd();
  size_t speeds = writeSpeeds.count;
  size_t bytes = 32 + 4 * speeds;
  std::memset(p, 0, bytes);
  p[0] = kCapabilitiesPage;
  p[1] = static_cast<uint8_t>(bytes - 2);
  if (control == kChangeable) return bytes;
  p[2] = Bit(config_.readsCdR, 0) | Bit(config_.readsCdRw, 1) | Bit(config_.readsMethod2, 2) |
         Bit(config_.readsDvdRom, 3) | Bit(config_.readsDvdR, 4) | Bit(config_.readsDvdRam, 5);
  p[3] = Bit(config_.writesCdR, 0) | Bit(config_.writesCdRw, 1) | Bit(config_.testWrite, 2) |
         Bit(config_.writesDvdR, 4) | Bit(config_.writesDvdRam, 5);
  // Mode 2 Form 1 and Form 2, multi-session, buffer underrun free.
  p[4] = Bit(true, 4) | Bit(true, 5) | Bit(config_.multiSession, 6) | Bit(config_.underrunFree, 7);
  // READ CD reads CD-DA (and from where it stopped, exactly: the stream is accurate), with
  // the sub-channels: raw P-W and R-W de-interleaved and corrected.
  p[5] = Bit(true, 0) | Bit(true, 1) | Bit(true, 2) | Bit(true, 3);
  p[6] = 0x20 | 0x08 | 0x01;  // tray loading, eject, lock
  uint16_t currentRead = control == kDefault ? config_.currentReadSpeed : readSpeed_;
  uint16_t currentWrite = control == kDefault ? config_.currentWriteSpeed : writeSpeed_;
  PutBe16(p, 8, config_.maxReadSpeed);
  PutBe16(p, 12, config_.bufferSizeKB);
  PutBe16(p, 14, currentRead);
  PutBe16(p, 18, config_.maxWriteSpeed);
  PutBe16(p, 20, currentWrite);
  PutBe16(p, 28, currentWrite);
  PutBe16(p, 30, static_cast<uint32_t>(speeds));
  for (size_t i = 0; i < speeds; ++i) PutBe16(p, 32 + 4 * i + 2, writeSpeeds.speeds[i]);
  return bytes;
}

size_t Engine::PutErrorRecoveryPage(uint8_t* p, uint8_t control) const {
  // Recovery flags and both retry counts may be changed; nothing else.
  std::memcpy(p, errorRecovery_.data(), errorRecovery_.size());
  if (control == kChangeable) {
    std::memset(p + 2, 0, errorRecovery_.size() - 2);
    p[2] = 0xFF;
    p[3] = 0xFF;
    p[8] = 0xFF;
  } else if (control == kDefault) {
    p[2] = 0x00;
    p[3] = 1;
    p[8] = 1;
  }
  return errorRecovery_.size();
}

size_t Engine::PutTimeoutPage(uint8_t* p, uint8_t control) const {
  // Timeout and protect (1Dh): no group 3 timeout, no protection; the minimum time-outs
  // of groups 1 and 2 in seconds. Nothing in it is changeable.
  constexpr size_t kBytes = 12;
  std::memset(p, 0, kBytes);
  p[0] = kTimeoutPage;
  p[1] = kBytes - 2;
  if (control == kChangeable) return kBytes;
  PutBe16(p, 6, 60);
  PutBe16(p, 8, 60);
  return kBytes;
}

void Engine::MechanismStatus(Command& c) {
  // No changer: no fault, slot 0; the mechanism idle and the tray shut; no slot table.
  uint8_t r[8] = {};
  c.Send(r, sizeof r, c.Be16(8));
}

void Engine::ModeSense10(Command& c) {
  uint8_t control = c.Byte(2) >> 6;
  uint8_t page = c.Byte(2) & 0x3F;
  uint8_t subpage = c.Byte(3);
  if (control == kSaved) return c.Refuse(sense::kSavingNotSupported);
  if (page != kErrorRecoveryPage && page != 5 && page != kTimeoutPage && page != kCapabilitiesPage &&
      page != kAllPages)
    return c.Refuse(sense::kInvalidFieldInCdb);
  if (subpage != 0 && !(page == kAllPages && subpage == 0xFF)) return c.Refuse(sense::kInvalidFieldInCdb);

  uint8_t* r = reply_.data();
  std::memset(r, 0, reply_.size());
  size_t n = kModeHeaderBytes;
  if (page == kErrorRecoveryPage || page == kAllPages) n += PutErrorRecoveryPage(r + n, control);
  if (page == 5 || page == kAllPages) {
    uint8_t* p = r + n;
    if (control == kChangeable) {
      p[0] = WriteParameters::kPageCode;
      p[1] = WriteParameters::kPageLength;
      PutWriteParametersMask(p);
    } else if (control == kDefault) {
      std::memcpy(p, DefaultWriteParameters().page.data(), WriteParameters::kBytes);
    } else {
      std::memcpy(p, parameters_.page.data(), WriteParameters::kBytes);
    }
    n += WriteParameters::kBytes;
  }
  if (page == kTimeoutPage || page == kAllPages) n += PutTimeoutPage(r + n, control);
  if (page == kCapabilitiesPage || page == kAllPages) n += PutCapabilitiesPage(r + n, control);
  PutBe16(r, 0, static_cast<uint32_t>(n - 2));
  r[2] = faults_.mediumType ? *faults_.mediumType : CurrentDisc().Traits().modeMediumType;
  c.Send(r, static_cast<uint32_t>(n), c.Be16(7));
}

std::optional<Sense> Engine::CheckWriteParameters(const WriteParameters& p) const {
  const uint8_t* page = p.page.data();
  constexpr Sense kInvalid = sense::kInvalidFieldInParameterList;
  // Reserved bits.
  if ((page[2] & 0x80) || (page[4] & 0xF0) || page[6] || (page[7] & 0xC0) || page[9]) return kInvalid;
  if (p.WriteType() > 4) return kInvalid;
  uint8_t type = p.DataBlockType();
  if (type != kBlockRawAudio && type != kBlockMode1 && type != kBlockMode2Form1 && type != kBlockMode2Mixed)
    return kInvalid;
  uint8_t format = p.SessionFormat();
  if (format != 0x00 && format != 0x10 && format != 0x20) return kInvalid;
  if (p.MultiSession() == 2) return kInvalid;
  if (p.MultiSession() != 0 && !config_.multiSession) return kInvalid;
  if (p.TestWrite() && !config_.testWrite) return kInvalid;
  if (p.UnderrunProtection() && !config_.underrunFree) return kInvalid;
  // Raw blocks of 2352 bytes are CD-DA, of an audio track (control nibble x0xx, two
  // channels); the other block types carry data, of a data track (01xx). In session-at-once
  // recording the cue sheet says what each track is, and the page's track mode is not used.
  bool sessionAtOnce = p.WriteType() == kWriteTypeSessionAtOnce;
  bool audio = (p.TrackMode() & 0x0C) == 0x00;
  bool data = (p.TrackMode() & 0x0C) == 0x04;
  if (!sessionAtOnce && (type == kBlockRawAudio ? !audio : !data)) return kInvalid;
  // Type 10 blocks are Form 1; a sub-header that says Form 2 cannot describe them.
  if (type == kBlockMode2Form1 && (p.Subheader()[2] & 0x20)) return kInvalid;
  const Disc& disc = CurrentDisc();
  if (disc.Present() && disc.Traits().usesWriteParameters) {
    if (disc.Traits().cd) {
      // Track-at-once and session-at-once; neither packet nor raw recording.
      if (p.WriteType() != kWriteTypeTrackAtOnce && p.WriteType() != kWriteTypeSessionAtOnce) return kInvalid;
    } else {
      if (p.WriteType() != kWriteTypeIncremental && p.WriteType() != kWriteTypeSessionAtOnce) return kInvalid;
      if (type != kBlockMode1) return kInvalid;
    }
  }
  return std::nullopt;
}

void Engine::ModeSelect10(Command& c) {
  if (faults_.refuseModeSelect) return c.Refuse(sense::kInvalidOperationCode);
  if (!(c.Byte(1) & 0x10)) return c.Refuse(sense::kInvalidFieldInCdb);  // PF: pages as MMC defines them
  if (c.Byte(1) & 0x01) return c.Refuse(sense::kInvalidFieldInCdb);     // SP: nothing is saved
  uint32_t length = c.Be16(7);
  if (length == 0) return;
  const uint8_t* data = c.Received(length);
  if (data == nullptr || length < kModeHeaderBytes) return c.Refuse(sense::kParameterListLengthError);
  uint32_t descriptors = GetBe16(data, 6);
  if (descriptors != 0 && descriptors != 8) return c.Refuse(sense::kInvalidFieldInParameterList);

  // Check every page before taking any, so that a refused list changes nothing.
  WriteParameters staged = parameters_;
  bool stagedPage5 = false;
  std::array<uint8_t, 12> stagedRecovery = errorRecovery_;
  uint32_t offset = kModeHeaderBytes + descriptors;
  while (offset < length) {
    if (offset + 2 > length) return c.Refuse(sense::kParameterListLengthError);
    uint8_t code = data[offset] & 0x3F;
    bool subpageFormat = data[offset] & 0x40;
    uint32_t pageLength = data[offset + 1];
    if (offset + 2 + pageLength > length) return c.Refuse(sense::kParameterListLengthError);
    const uint8_t* page = data + offset;
    if (subpageFormat) return c.Refuse(sense::kInvalidFieldInParameterList);
    if (code == WriteParameters::kPageCode) {
      // MMC-5 allows the page with or without its four vendor-specific bytes.
      if (pageLength != WriteParameters::kPageLength && pageLength != WriteParameters::kPageLength + 4)
        return c.Refuse(sense::kInvalidFieldInParameterList);
      std::memcpy(staged.page.data() + 2, page + 2, WriteParameters::kBytes - 2);
      if (auto refusal = CheckWriteParameters(staged)) return c.Refuse(*refusal);
      stagedPage5 = true;
    } else if (code == kErrorRecoveryPage) {
      if (pageLength + 2 != stagedRecovery.size()) return c.Refuse(sense::kInvalidFieldInParameterList);
      // Only the recovery flags and the retry counts may differ from the current page.
      uint8_t mask[12];
      PutErrorRecoveryPage(mask, kChangeable);
      for (size_t i = 2; i < stagedRecovery.size(); ++i)
        if ((page[i] & ~mask[i]) != (errorRecovery_[i] & ~mask[i]))
          return c.Refuse(sense::kInvalidFieldInParameterList);
      std::memcpy(stagedRecovery.data() + 2, page + 2, stagedRecovery.size() - 2);
    } else if (code == kCapabilitiesPage || code == kTimeoutPage) {
      // Nothing in them is changeable: they may only be sent back as they are.
      uint8_t own[32 + 4 * 32];
      size_t ownBytes = code == kTimeoutPage ? PutTimeoutPage(own, kCurrent) : PutCapabilitiesPage(own, kCurrent);
      if (pageLength + 2 != ownBytes || std::memcmp(page + 2, own + 2, pageLength) != 0)
        return c.Refuse(sense::kInvalidFieldInParameterList);
    } else {
      return c.Refuse(sense::kInvalidFieldInParameterList);
    }
    offset += 2 + pageLength;
  }
  c.MarkReceived(length);
  errorRecovery_ = stagedRecovery;
  if (stagedPage5) {
    // Leaving test write ends a simulation: nothing of it stays.
    if (parameters_.TestWrite() && !staged.TestWrite()) EndSimulation();
    parameters_ = staged;
  }
}

void Engine::GetConfiguration(Command& c) {
  if (faults_.refuseGetConfiguration) return c.Refuse(sense::kInvalidOperationCode);
  uint8_t requestType = c.Byte(1) & 0x03;
  if (requestType == 3) return c.Refuse(sense::kInvalidFieldInCdb);
  uint32_t startingFeature = c.Be16(2);
  const Disc& disc = CurrentDisc();
  const MediumTraits& traits = disc.Traits();
  bool present = disc.Present();
  bool writes = present && ConfigWrites(config_, disc.medium) && !traits.readOnly;

  uint8_t* r = reply_.data();
  std::memset(r, 0, reply_.size());
  size_t n = 8;
  auto add = [&](uint16_t code, uint8_t version, bool persistent, bool current, std::initializer_list<uint8_t> data) {
    bool wanted = requestType == 0   ? code >= startingFeature
                  : requestType == 1 ? code >= startingFeature && current
                                     : code == startingFeature;
    if (!wanted) return;
    PutBe16(r, n, code);
    r[n + 2] = static_cast<uint8_t>(version << 2 | Bit(persistent, 1) | Bit(current, 0));
    r[n + 3] = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.end(), r + n + 4);
    n += 4 + data.size();
  };
  auto hi = [](uint32_t v) { return static_cast<uint8_t>(v >> 8); };
  auto lo = [](uint32_t v) { return static_cast<uint8_t>(v); };

  // What the configured drive records and reads.
  const bool writesCd = config_.writesCdR || config_.writesCdRw;
  const bool writesDvdMinus = config_.writesDvdR;
  const bool writesDvdPlus = config_.writesDvdPlus;
  const bool dvdPlus = config_.readsDvdPlus || writesDvdPlus;
  const bool overwrites = writesDvdPlus || writesDvdMinus || config_.writesDvdRam;
  auto lists = [&](Medium m) {
    switch (m) {
      case Medium::CdRom: return true;
      case Medium::CdR: return config_.readsCdR || config_.writesCdR;
      case Medium::CdRw: return config_.readsCdRw || config_.writesCdRw;
      case Medium::DvdRom: return config_.readsDvdRom;
      case Medium::DvdMinusR:
      case Medium::DvdMinusRwSequential:
      case Medium::DvdMinusRwRestrictedOverwrite: return config_.readsDvdR || writesDvdMinus;
      case Medium::DvdRam: return config_.readsDvdRam || config_.writesDvdRam;
      case Medium::DvdPlusR:
      case Medium::DvdPlusRw: return dvdPlus;
      default: return false;
    }
  };

  // Profile list: every medium the configured drive reads or records, most capable first,
  // DVD+R DL (which it only reads) before them.
  static constexpr Medium kProfiles[] = {Medium::DvdPlusR,
                                         Medium::DvdPlusRw,
                                         Medium::DvdMinusRwSequential,
                                         Medium::DvdMinusRwRestrictedOverwrite,
                                         Medium::DvdRam,
                                         Medium::DvdMinusR,
                                         Medium::DvdRom,
                                         Medium::CdRw,
                                         Medium::CdR,
                                         Medium::CdRom};
  constexpr uint16_t kDvdPlusRDualLayer = 0x002B;
  {
    if (startingFeature == 0) {  // the profile list is feature 0 and always current
      PutBe16(r, n, 0x0000);
      r[n + 2] = 0x03;  // persistent, current
      size_t p = n + 4;
      if (config_.readsDvdPlusRDualLayer) {
        PutBe16(r, p, kDvdPlusRDualLayer);
        p += 4;
      }
      for (Medium m : kProfiles) {
        if (!lists(m)) continue;
        PutBe16(r, p, ProfileOf(m));
        r[p + 2] = Bit(present && disc.medium == m, 0);
        p += 4;
      }
      r[n + 3] = static_cast<uint8_t>(p - n - 4);
      n = p;
    }
  }
  add(0x0001, 2, true, true, {0, 0, 0, 1, 0, 0, 0, 0});  // Core: SCSI family interface
  add(0x0002, 1, true, true, {0, 0, 0, 0});              // Morphing
  add(0x0003, 0, true, true, {0x29, 0, 0, 0});           // Removable medium: tray, eject, lock
  uint8_t blocking = present && !traits.cd ? 16 : 1;
  add(0x0010, 0, false, present && disc.Status() != DiscStatus::Blank, {0, 0, 0x08, 0, 0, blocking, 0, 0});
  add(0x001D, 0, false, present && traits.cd, {});            // Multi-read
  add(0x001E, 2, false, present && traits.cd, {0, 0, 0, 0});  // CD read
  if (config_.readsDvdRom) add(0x001F, 0, false, present && !traits.cd, {});  // DVD read
  uint32_t lastLba = present && disc.capacity ? disc.capacity - 1 : 0;
  if (overwrites)
    add(0x0020, 0, false, writes && traits.overwritable && disc.formatted,
        {static_cast<uint8_t>(lastLba >> 24), static_cast<uint8_t>(lastLba >> 16), hi(lastLba), lo(lastLba), 0, 0,
         0x08, 0, 0, 16, 0, 0});  // Random writable
  // Incremental streaming writable (DVD-R/-RW): data block type 8; one link size, 16.
  if (writesDvdMinus)
    add(0x0021, 1, false, writes && traits.sequential && traits.usesWriteParameters && !traits.cd,
        {0x01, 0x00, Bit(config_.underrunFree, 0), 1, 16, 0, 0, 0});
  if (overwrites)
    add(0x0023, 0, false,
        present && (disc.medium == Medium::DvdPlusRw || disc.medium == Medium::DvdRam ||
                    disc.medium == Medium::DvdMinusRwSequential ||
                    disc.medium == Medium::DvdMinusRwRestrictedOverwrite),
        {});  // Formattable
  if (config_.readsDvdRam) add(0x0024, 0, false, present && disc.medium == Medium::DvdRam, {0, 0, 0, 0});  // Defect management
  // Restricted overwrite: DVD-RW in restricted overwrite mode, written in place in blocks.
  if (writesDvdMinus) add(0x0026, 0, false, writes && disc.medium == Medium::DvdMinusRwRestrictedOverwrite, {});
  if (dvdPlus) {
    add(0x002A, 0, false, present && disc.medium == Medium::DvdPlusRw, {Bit(writesDvdPlus, 0), 0, 0, 0});
    add(0x002B, 0, false, present && disc.medium == Medium::DvdPlusR, {Bit(writesDvdPlus, 0), 0, 0, 0});
  }
  if (writesDvdMinus) add(0x002C, 0, false, writes && disc.medium == Medium::DvdMinusRwRestrictedOverwrite, {0x01, 0, 0, 0});
  // Track-at-once: BUF, test write; no overwriting of a track-at-once track (the CD-RW
  // bit); data block types 0 (raw audio), 8, 10 and 13.
  if (writesCd)
    add(0x002D, 2, false, writes && traits.cd,
        {static_cast<uint8_t>(Bit(config_.underrunFree, 6) | Bit(config_.testWrite, 2)), 0, 0x25, 0x01});
  // CD mastering: session-at-once (SEND CUE SHEET), BUF, test write; no raw recording.
  // The largest cue sheet: 99 tracks of three entries, lead-in and lead-out.
  constexpr uint32_t kMaxCueSheet = (99 * 3 + 2) * 8;
  if (writesCd)
    add(0x002E, 0, false, writes && traits.cd,
        {static_cast<uint8_t>(Bit(config_.underrunFree, 6) | Bit(true, 5) | Bit(config_.testWrite, 2)), 0,
         hi(kMaxCueSheet), lo(kMaxCueSheet)});
  // DVD-R/-RW write: BUF, test write, DVD-RW; no DVD-R DL (RDL).
  if (writesDvdMinus)
    add(0x002F, 1, false, writes && (disc.medium == Medium::DvdMinusR || disc.medium == Medium::DvdMinusRwSequential),
        {static_cast<uint8_t>(Bit(config_.underrunFree, 6) | Bit(config_.testWrite, 2) | Bit(true, 1)), 0, 0, 0});
  // CD-RW media write support: standard and high speed CD-RW (subtypes 0 and 1).
  if (config_.writesCdRw) add(0x0037, 0, false, writes && disc.medium == Medium::CdRw, {0, 0x03, 0, 0});
  // DVD+R DL: read, not recorded (its write bit off).
  if (config_.readsDvdPlusRDualLayer) add(0x003B, 0, false, false, {0, 0, 0, 0});
  add(0x0100, 0, true, true, {});            // Power management
  add(0x0105, 0, true, true, {0, 0, 0, 0});  // Timeout
  // Real-time streaming: SET STREAMING's write speed (WSPD), GET PERFORMANCE's write
  // speed descriptors, SET CD SPEED (SCS).
  add(0x0107, 3, true, true, {0x0A, 0, 0, 0});

  PutBe32(r, 0, static_cast<uint32_t>(n - 4));
  PutBe16(r, 6, present ? ProfileOf(disc.medium) : 0);
  c.Send(r, static_cast<uint32_t>(n), c.Be16(7));
}

void Engine::SetCdSpeed(Command& c) {
  uint8_t rotation = c.Byte(1) & 0x03;  // 0 CLV, 1 CAV
  if (rotation > 1) return c.Refuse(sense::kInvalidFieldInCdb);
  uint32_t read = c.Be16(2);
  uint32_t write = c.Be16(4);
  // 0xFFFF asks for the fastest; other values for the nearest speed not above them.
  constexpr uint32_t kOneTimesCd = 176;
  readSpeed_ = static_cast<uint16_t>(read >= config_.maxReadSpeed ? config_.maxReadSpeed : std::max(read, kOneTimesCd));
  DrainBuffer();
  writeSpeed_ = ChooseWriteSpeed(write);
}

Engine::SpeedList Engine::MediumWriteSpeeds() const {
  SpeedList speeds;
  const Disc& disc = CurrentDisc();
  if (!disc.Present() || disc.Traits().readOnly || !ConfigWrites(config_, disc.medium)) return speeds;
  if (disc.Traits().cd) {
    for (uint16_t speed : config_.writeSpeeds) speeds.Add(speed);
    return speeds;
  }
  uint16_t limit = disc.medium == Medium::DvdMinusRwSequential || disc.medium == Medium::DvdMinusRwRestrictedOverwrite
                       ? config_.dvdMinusRwMaxSpeed
                   : disc.medium == Medium::DvdPlusRw ? config_.dvdPlusRwMaxSpeed
                                                      : 0xFFFF;
  for (uint16_t speed : config_.dvdWriteSpeeds)
    if (speed <= limit) speeds.Add(speed);
  if (speeds.count == 0 && !config_.dvdWriteSpeeds.empty()) speeds.Add(config_.dvdWriteSpeeds.back());
  return speeds;
}

Engine::SpeedList Engine::WriteSpeedsOrCd() const {
  SpeedList speeds = MediumWriteSpeeds();
  if (speeds.count == 0)
    for (uint16_t speed : config_.writeSpeeds) speeds.Add(speed);
  return speeds;
}

uint16_t Engine::ChooseWriteSpeed(uint32_t kBytesPerSecond) const {
  const SpeedList speeds = WriteSpeedsOrCd();
  auto chosen = std::find_if(speeds.begin(), speeds.end(), [&](uint16_t s) { return s <= kBytesPerSecond; });
  return chosen != speeds.end() ? *chosen : speeds.speeds[speeds.count - 1];
}

void Engine::SetStreaming(Command& c) {
  // Type 0: one performance descriptor (MMC-5 6.39); type 5 (DBI cache zone) is not kept.
  if (c.Byte(8) != 0) return c.Refuse(sense::kInvalidFieldInCdb);
  uint32_t length = c.Be16(9);
  constexpr uint32_t kDescriptorBytes = 28;
  if (length == 0) return;
  const uint8_t* d = c.Received(length);
  if (d == nullptr || length < kDescriptorBytes) return c.Refuse(sense::kParameterListLengthError);
  constexpr uint8_t kRestoreDefaults = 0x04, kReservedBits = 0xE0;
  if (d[0] & kReservedBits) return c.Refuse(sense::kInvalidFieldInParameterList);
  uint32_t startLba = GetBe32(d, 4), endLba = GetBe32(d, 8);
  uint32_t readSize = GetBe32(d, 12), readTime = GetBe32(d, 16);
  uint32_t writeSize = GetBe32(d, 20), writeTime = GetBe32(d, 24);
  c.MarkReceived(length);
  DrainBuffer();
  if (d[0] & kRestoreDefaults) {
    readSpeed_ = config_.currentReadSpeed;
    writeSpeed_ = config_.currentWriteSpeed;
    return;
  }
  if (endLba < startLba || readTime == 0 || writeTime == 0) return c.Refuse(sense::kInvalidFieldInParameterList);
  // Sizes in kilobytes over times in milliseconds: kB/s is size * 1000 / time.
  auto rate = [](uint32_t size, uint32_t time) {
    return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{size} * 1000 / time, 0xFFFFFFFF));
  };
  uint32_t read = rate(readSize, readTime);
  readSpeed_ = static_cast<uint16_t>(std::min<uint32_t>(std::max<uint32_t>(read, 1), config_.maxReadSpeed));
  writeSpeed_ = ChooseWriteSpeed(rate(writeSize, writeTime));
}

void Engine::GetPerformance(Command& c) {
  uint8_t dataType = c.Byte(1) & 0x1F;
  uint32_t maximum = c.Be16(8);
  uint8_t type = c.Byte(10);
  uint8_t* r = reply_.data();
  std::memset(r, 0, reply_.size());
  size_t n = 8;
  uint32_t end = CurrentDisc().Present() && CurrentDisc().capacity ? CurrentDisc().capacity - 1 : 0;
  constexpr size_t kDescriptorBytes = 16;
  const size_t room = (reply_.size() - 8) / kDescriptorBytes;
  if (type == 0x00) {
    // Performance: the nominal speed over the whole disc. Data type bit 2: write (else
    // read); bits 1-0: exceptions (1 and 2 ask for the exception list, which is empty).
    bool write = dataType & 0x04;
    uint8_t except = dataType & 0x03;
    if (except == 3) return c.Refuse(sense::kInvalidFieldInCdb);
    r[4] = static_cast<uint8_t>(Bit(write, 1) | Bit(except != 0, 0));
    if (except == 0) {
      uint32_t speed = write ? writeSpeed_ : readSpeed_;
      PutBe32(r, n, 0);
      PutBe32(r, n + 4, speed);
      PutBe32(r, n + 8, end);
      PutBe32(r, n + 12, speed);
      n += kDescriptorBytes;
    }
  } else if (type == 0x03) {
    // Write speed descriptors of the loaded medium, fastest first, each with the read speed
    // and the disc's end; none without a medium the drive records on.
    const SpeedList speeds = MediumWriteSpeeds();
    for (size_t i = 0; i < speeds.count && i < room; ++i) {
      r[n] = 0x00;  // WRC: default rotation control
      PutBe32(r, n + 4, end);
      PutBe32(r, n + 8, config_.maxReadSpeed);
      PutBe32(r, n + 12, speeds.speeds[i]);
      n += kDescriptorBytes;
    }
  } else {
    return c.Refuse(sense::kInvalidFieldInCdb);
  }
  // The data length counts every descriptor there is (MMC-5 6.8.2); the transfer stops at
  // the number of descriptors asked for, so that a host may ask for the header alone first.
  PutBe32(r, 0, static_cast<uint32_t>(n - 4));
  c.Send(r, static_cast<uint32_t>(n), static_cast<uint32_t>(8 + kDescriptorBytes * maximum));
}

void Engine::GetEventStatusNotification(Command& c) {
  // Only polled operation; asynchronous notification is not supported.
  if (!(c.Byte(1) & 0x01)) return c.Refuse(sense::kInvalidFieldInCdb);
  uint8_t requested = c.Byte(4);
  // Supported classes: operational change (1), power management (2), media (4), device
  // busy (6), as bits of the notification class field.
  constexpr uint8_t kOperational = 1, kPower = 2, kMedia = 4, kBusy = 6;
  constexpr uint8_t kSupported = 1 << kOperational | 1 << kPower | 1 << kMedia | 1 << kBusy;
  uint8_t r[8] = {};
  r[3] = kSupported;
  uint8_t wanted = requested & kSupported;
  if (wanted == 0) {
    r[2] = 0x80;  // NEA: no event of a requested class is available
    PutBe16(r, 0, 2);
    return c.Send(r, 4, c.Be16(7));
  }
  // An event pending in a requested class first (the media class holds the only one), else
  // the lowest requested class with no change.
  uint8_t chosen = 0;
  if ((wanted & 1 << kMedia) && mediaEventPending_) {
    chosen = kMedia;
  } else {
    while (!(wanted & 1 << chosen)) ++chosen;
  }
  r[2] = chosen;
  PutBe16(r, 0, 6);
  bool present = CurrentDisc().Present();
  switch (chosen) {
    case kPower:
      r[5] = 0x01;  // active
      break;
    case kMedia:
      r[4] = mediaEventPending_ ? 0x02 : 0x00;  // new media, or no change
      r[5] = Bit(present, 1);                   // media present, tray closed
      mediaEventPending_ = false;
      break;
    case kBusy:
      r[5] = Busy() ? 0x01 : 0x00;
      break;
    default:
      break;
  }
  c.Send(r, sizeof r, c.Be16(7));
}

void Engine::ReadBufferCapacity(Command& c) {
  bool blocks = c.Byte(1) & 0x01;
  DrainBuffer();
  uint64_t size = BufferBytes();
  uint64_t blank = size - bufferFill_;
  uint8_t r[12] = {};
  PutBe16(r, 0, 10);
  if (blocks) {
    r[3] = 0x01;
    PutBe32(r, 8, static_cast<uint32_t>(blank / 2048));
  } else {
    PutBe32(r, 4, static_cast<uint32_t>(size));
    PutBe32(r, 8, static_cast<uint32_t>(blank));
  }
  c.Send(r, sizeof r, c.Be16(7));
}

}  // namespace qm::vdrive
