#include "scsi/transport.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "package/boundary.h"
#include "package/classes.h"

namespace qm {
namespace {

constexpr std::uint8_t kSenseLength = 14;  // sense bytes asked of ASPI
constexpr std::uint8_t kTargetStatusFailed = 4;
constexpr char kFirstLetter = 'D';
constexpr char kLastLetter = 'Z';

// SAM status and sense.
constexpr std::uint8_t kScsiGood = 0x00;
constexpr std::uint8_t kScsiCheckCondition = 0x02;
constexpr std::uint8_t kSenseKeyRecoveredError = 0x01;

// The sense key of fixed- or descriptor-format sense data; 0 when there is too little.
std::uint8_t SenseKey(const std::uint8_t* sense, std::size_t length) {
  if (length < 3) return 0;
  const std::uint8_t responseCode = sense[0] & 0x7F;
  const bool descriptor = responseCode == 0x72 || responseCode == 0x73;
  return (descriptor ? sense[1] : sense[2]) & 0x0F;
}

// A completed command counts as done when it ended GOOD, or with a recovered error.
bool CompletedWell(std::uint8_t scsiStatus, const std::uint8_t* sense, std::size_t senseLength) {
  if (scsiStatus == kScsiGood) return true;
  return scsiStatus == kScsiCheckCondition && SenseKey(sense, senseLength) == kSenseKeyRecoveredError;
}

win::UCHAR DataDirection(std::uint8_t flags) {
  if (flags & kRequestDataIn) return win::SCSI_IOCTL_DATA_IN;
  if (flags & kRequestDataOut) return win::SCSI_IOCTL_DATA_OUT;
  return win::SCSI_IOCTL_DATA_UNSPECIFIED;
}

// "\\.\X:" for the letter; read/write first, then read-only. Null when neither opens.
win::HANDLE OpenDriveDevice(std::uint8_t letter) {
  char path[] = "\\\\.\\C:";
  path[4] = static_cast<char>(letter);
  win::HANDLE handle = win::CreateFileA(path, win::GENERIC_READ | win::GENERIC_WRITE,
                                        win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr, win::OPEN_EXISTING,
                                        win::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == win::INVALID_HANDLE_VALUE)
    handle = win::CreateFileA(path, win::GENERIC_READ, win::FILE_SHARE_READ, nullptr, win::OPEN_EXISTING, 0, nullptr);
  return handle == win::INVALID_HANDLE_VALUE ? nullptr : handle;
}

// The area a pass-through request is issued with: the header, then the sense bytes that
// the device returns with a CHECK CONDITION. On 32-bit x86 it is 80 bytes with the sense
// at 48.
template <class Header>
struct PassThroughArea {
  Header header;
  alignas(16) std::uint8_t sense[Transport::kSenseAreaLength];
};

#if defined(__i386__)
static_assert(sizeof(win::SCSI_PASS_THROUGH) == 44 && sizeof(win::SCSI_PASS_THROUGH_DIRECT) == 44);
static_assert(offsetof(PassThroughArea<win::SCSI_PASS_THROUGH>, sense) == 48);
static_assert(sizeof(PassThroughArea<win::SCSI_PASS_THROUGH>) == 80);
static_assert(sizeof(PassThroughArea<win::SCSI_PASS_THROUGH_DIRECT>) == 80);
#endif

template <class Header>
void FillHeader(PassThroughArea<Header>& area, const ScsiRequest& request) {
  Header& header = area.header;
  header.Length = sizeof(Header);
  header.PathId = request.adapter;
  header.TargetId = request.target;
  header.Lun = request.lun;
  header.CdbLength = std::min<std::uint8_t>(request.cdbLength, sizeof header.Cdb);
  header.SenseInfoLength = Transport::kSenseAreaLength;
  header.DataIn = DataDirection(request.flags);
  header.DataTransferLength = request.dataLength;
  header.TimeOutValue = Transport::kPassThroughTimeoutSeconds;
  header.SenseInfoOffset = offsetof(PassThroughArea<Header>, sense);
  std::memcpy(header.Cdb, request.cdb, header.CdbLength);
}

// The abort request for an ASPI request block.
void SendAbort(win::SendASPI32CommandFn send, std::uint8_t adapter, void* block) {
  std::uint8_t abort[win::kAspiAbortBlockSize] = {};
  abort[0] = win::SC_ABORT_SRB;
  abort[win::kAspiAdapterOffset] = adapter;
  std::memcpy(abort + win::kAspiAbortTargetOffset, &block, sizeof block);
  send(abort);
}

}  // namespace

// The staging buffer of the buffered pass-through form: the request area, then the data.
struct Transport::Staging {
  PassThroughArea<win::SCSI_PASS_THROUGH> area;
  std::uint8_t data[kMaxBufferedData];
};

// What ASPI is given for one request: a copy of the caller's block and, when they fit,
// its data. A request still pending after its wait keeps its slot (and event) until ASPI
// completes it, so that a late completion never writes into memory that the caller may
// have freed or reused.
struct Transport::AspiSlot {
  ScsiRequest block;
  win::HANDLE event;
  std::uint8_t data[kAspiStagingSize];
};

namespace {

// Slots of ASPI requests that were still pending after their wait, for the whole package:
// ASPI may complete them after their transport is gone. Made at the first such request and
// never destroyed, so that the slots stay reachable.
std::vector<Transport::AspiSlot*>* parkedSlots = nullptr;

}  // namespace

// A slot that finds no room in the list stays allocated all the same: ASPI may still
// complete into it.
void Transport::Park(AspiSlot* slot) {
  AtBoundary(false, [&] {
    if (parkedSlots == nullptr) parkedSlots = new std::vector<AspiSlot*>();
    parkedSlots->push_back(slot);
    return true;
  });
}

std::size_t Transport::ParkedAspiRequests() { return parkedSlots ? parkedSlots->size() : 0; }

void Transport::SweepParkedSlots() {
  if (parkedSlots == nullptr) return;
  auto completed = [](AspiSlot* slot) {
    if (win::WaitForSingleObject(slot->event, 0) != win::WAIT_OBJECT_0) return false;
    win::CloseHandle(slot->event);
    delete slot;
    return true;
  };
  parkedSlots->erase(std::remove_if(parkedSlots->begin(), parkedSlots->end(), completed), parkedSlots->end());
}

Transport::~Transport() {
  CloseSelection();
  SweepParkedSlots();
}

bool QM_CALL Transport::Init() {
  getSupportInfo_ = nullptr;
  sendCommand_ = nullptr;
  driveCount_ = 0;
  device_ = nullptr;
  selected_ = -1;

  win::OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
  passThroughMode_ = win::GetVersionExA(&version) && version.dwPlatformId == win::VER_PLATFORM_WIN32_NT;
  // ASPI is needed on the 95 family only; the NT family reaches drives without it.
  win::HMODULE aspi = win::LoadLibraryA("WNASPI32.DLL");
  if (aspi == nullptr && !passThroughMode_) return false;
  if (aspi != nullptr) {
    getSupportInfo_ = reinterpret_cast<win::GetASPI32SupportInfoFn>(win::GetProcAddress(aspi, "GetASPI32SupportInfo"));
    sendCommand_ = reinterpret_cast<win::SendASPI32CommandFn>(win::GetProcAddress(aspi, "SendASPI32Command"));
  }

  drives_.fill(DriveAddress{});
  if (passThroughMode_)
    EnumerateByLetter();
  else
    EnumerateThroughAspi();

  if (passThroughMode_) {
    staging_.reset(new (std::nothrow) Staging());
    if (staging_ == nullptr) return false;
  }
  return true;
}

bool QM_CALL Transport::Prepare() { return true; }

bool QM_CALL Transport::SelectDrive(std::uint32_t letter) {
  CloseSelection();
  const auto wanted = static_cast<std::uint8_t>(letter);
  std::uint32_t index = 0;
  while (index < driveCount_ && drives_[index].letter != wanted) ++index;
  if (index == driveCount_) return false;
  if (passThroughMode_) {
    device_ = OpenDriveDevice(wanted);
    if (device_ == nullptr) return false;
    openLetter_ = wanted;
  }
  selected_ = static_cast<std::int32_t>(index);
  return true;
}

std::uint32_t QM_CALL Transport::GetDriveLetters(std::uint8_t* out) {
  if (out != nullptr)
    for (std::uint32_t i = 0; i < driveCount_; ++i) out[i] = drives_[i].letter;
  return driveCount_;
}

void QM_CALL Transport::SetUseAspi(std::uint32_t useAspi) { useAspi_ = static_cast<std::uint8_t>(useAspi) != 0; }

bool QM_CALL Transport::Execute(ScsiRequest* request) {
  if (request == nullptr) return false;
  const bool hasDataPhase = (request->flags & (kRequestDataIn | kRequestDataOut)) != 0;
  if (hasDataPhase && request->dataLength > 0 && request->data == nullptr) return false;
  if (passThroughMode_ && device_ == nullptr) return false;
  if (selected_ < 0 || static_cast<std::uint32_t>(selected_) >= driveCount_) return false;

  win::HANDLE event = win::CreateEventA(nullptr, 1, 0, nullptr);
  if (event == nullptr) return false;
  const DriveAddress& drive = drives_[selected_];
  request->commandCode = win::SC_EXEC_SCSI_CMD;
  request->adapter = drive.adapter;
  request->target = drive.target;
  request->lun = drive.lun;
  request->event = event;
  request->senseLength = kSenseLength;
  win::ResetEvent(event);

  bool eventStillNeeded = false;
  if (useAspi_) {
    if (sendCommand_ == nullptr) {
      win::CloseHandle(event);
      return false;
    }
    eventStillNeeded = !SendThroughAspi(request, event);
  } else {
    SendPassThrough(request);  // completes before it returns
  }
  if (!eventStillNeeded) win::CloseHandle(event);
  return request->status == kStatusCompleted;
}

void Transport::CloseSelection() {
  if (device_ != nullptr) win::CloseHandle(device_);
  device_ = nullptr;
  selected_ = -1;
}

void Transport::AddDrive(DriveAddress address) {
  if (driveCount_ < kMaxDrives) drives_[driveCount_++] = address;
}

// ASPI enumeration: every adapter, each target and lun of it; a CD-ROM device with a
// drive letter is listed.
void Transport::EnumerateThroughAspi() {
  useAspi_ = true;
  std::uint32_t adapters = 0;
  if (getSupportInfo_ != nullptr && sendCommand_ != nullptr) {
    const std::uint32_t info = getSupportInfo_();
    const auto status = static_cast<std::uint8_t>(info >> 8);
    if (status == win::SS_COMP || status == win::SS_NO_ADAPTERS) adapters = info & 0xFF;
  }
  for (std::uint32_t a = 0; a < adapters; ++a) {
    const auto adapter = static_cast<std::uint8_t>(a);
    std::uint8_t inquiry[win::kAspiInquiryBlockSize] = {};
    inquiry[0] = win::SC_HA_INQUIRY;
    inquiry[win::kAspiAdapterOffset] = adapter;
    sendCommand_(inquiry);
    if (inquiry[win::kAspiStatusOffset] != win::SS_COMP) continue;
    std::uint32_t targets = inquiry[win::kAspiInquiryMaxTargetsOffset];
    if (targets == 0) targets = 8;
    for (std::uint32_t t = 0; t < targets; ++t) {
      for (std::uint8_t lun = 0; lun < 8; ++lun) {
        const auto target = static_cast<std::uint8_t>(t);
        std::uint8_t driveNumber = 0;
        if (IsListedAspiCdRom(adapter, target, lun, &driveNumber))
          AddDrive({adapter, target, lun, static_cast<std::uint8_t>('A' + driveNumber)});
      }
    }
  }
}

bool Transport::IsListedAspiCdRom(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun,
                                  std::uint8_t* driveNumber) {
  std::uint8_t type[win::kAspiDeviceTypeBlockSize] = {};
  type[0] = win::SC_GET_DEV_TYPE;
  type[win::kAspiAdapterOffset] = adapter;
  type[win::kAspiTargetOffset] = target;
  type[win::kAspiLunOffset] = lun;
  sendCommand_(type);
  if (type[win::kAspiStatusOffset] != win::SS_COMP || type[win::kAspiDeviceTypeOffset] != win::DTYPE_CDROM)
    return false;
  // Wide SCSI numbers its targets 0–15, so no drive stands higher. The test has always let
  // 16 itself through as well; it stays, so that a listing names the drives it always has.
  if (target > 16) return false;

  std::uint8_t disk[win::kAspiDiskInfoBlockSize] = {};
  disk[0] = win::SC_GET_DISK_INFO;
  disk[win::kAspiAdapterOffset] = adapter;
  disk[win::kAspiTargetOffset] = target;
  disk[win::kAspiLunOffset] = lun;
  if (sendCommand_(disk) != win::SS_COMP || disk[win::kAspiDiskFlagsOffset] != 0) return false;
  // A drive number past Z names no letter.
  if (disk[win::kAspiDriveNumberOffset] > 'Z' - 'A') return false;
  *driveNumber = disk[win::kAspiDriveNumberOffset];
  return true;
}

// Enumeration by letter: each CD-ROM drive from D to Z that can be opened, at the address
// the system reports for it.
void Transport::EnumerateByLetter() {
  useAspi_ = false;
  failureCount_ = 0;
  selected_ = -1;
  for (char letter = kFirstLetter; letter <= kLastLetter; ++letter) {
    char root[] = "C:\\";
    root[0] = letter;
    if (win::GetDriveTypeA(root) != win::DRIVE_CDROM) continue;
    win::HANDLE device = OpenDriveDevice(static_cast<std::uint8_t>(letter));
    if (device == nullptr) continue;
    win::SCSI_ADDRESS address{};
    address.Length = sizeof address;
    win::DWORD returned = 0;
    if (!win::DeviceIoControl(device, win::IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &address, sizeof address, &returned,
                              nullptr)) {
      win::MessageBoxA(nullptr, "Can't find SCSI address!", "error", win::MB_OK);
      address = win::SCSI_ADDRESS{};
    }
    AddDrive({address.PortNumber, address.TargetId, address.Lun, static_cast<std::uint8_t>(letter)});
    win::CloseHandle(device);
  }
}

bool Transport::SendThroughAspi(ScsiRequest* request, win::HANDLE event) {
  SweepParkedSlots();
  if (aspiSlot_ == nullptr) aspiSlot_.reset(new (std::nothrow) AspiSlot());
  if (aspiSlot_ == nullptr) return true;  // status untouched: Execute fails
  AspiSlot& slot = *aspiSlot_;
  slot.block = *request;
  slot.block.flags |= kRequestEventNotify;  // the wait below relies on the event
  const bool staged = request->dataLength <= sizeof slot.data;
  if (staged) {
    slot.block.data = slot.data;
    if ((request->flags & kRequestDataOut) && !(request->flags & kRequestDataIn) && request->dataLength > 0)
      std::memcpy(slot.data, request->data, request->dataLength);
  }

  if (sendCommand_(&slot.block) == win::SS_PENDING &&
      win::WaitForSingleObject(event, kCompletionWaitMs) != win::WAIT_OBJECT_0) {
    SendAbort(sendCommand_, slot.block.adapter, &slot.block);
    if (win::WaitForSingleObject(event, 0) != win::WAIT_OBJECT_0) {
      // Still ASPI's: the slot and its event stay alive until ASPI signals completion.
      slot.event = event;
      Park(aspiSlot_.release());
      request->status = kStatusPending;
      return false;
    }
  }

  request->status = slot.block.status;
  request->adapterStatus = slot.block.adapterStatus;
  request->targetStatus = slot.block.targetStatus;
  std::memcpy(request->sense, slot.block.sense, sizeof request->sense);
  if (staged && (request->flags & kRequestDataIn) && request->status == kStatusCompleted && request->dataLength > 0)
    std::memcpy(request->data, slot.data, request->dataLength);
  return true;
}

std::uint8_t Transport::SendPassThrough(ScsiRequest* request) {
  // Every failed command costs two failures (buffered, then direct): three commands in a row
  // that the system refuses mean the handle has gone stale (a drive reset or re-plugged),
  // and a new one is tried before the fourth.
  if (failureCount_ > 5) ReopenDevice();
  std::uint8_t status = kStatusError;
  if (staging_ != nullptr && request->dataLength <= kMaxBufferedData) status = SendBuffered(request);
  if (status != kStatusCompleted) status = SendDirect(request);
  request->status = status;
  return status;
}

void Transport::ReopenDevice() {
  win::HANDLE reopened = OpenDriveDevice(openLetter_);
  if (reopened == nullptr) return;  // keep the old one
  win::CloseHandle(device_);
  device_ = reopened;
}

std::uint8_t Transport::SendBuffered(ScsiRequest* request) {
  Staging& staging = *staging_;
  const std::uint32_t length = request->dataLength;
  staging.area = {};
  FillHeader(staging.area, *request);
  staging.area.header.DataBufferOffset = offsetof(Staging, data);
  const win::UCHAR direction = staging.area.header.DataIn;
  if (direction == win::SCSI_IOCTL_DATA_OUT && length > 0) std::memcpy(staging.data, request->data, length);
  // An earlier command's bytes never reach the caller after a short transfer.
  if (direction == win::SCSI_IOCTL_DATA_IN) std::memset(staging.data, 0, length);

  const auto size = static_cast<win::DWORD>(offsetof(Staging, data) + length);
  win::DWORD returned = 0;
  const bool delivered =
      win::DeviceIoControl(device_, win::IOCTL_SCSI_PASS_THROUGH, &staging, size, &staging, size, &returned, nullptr);
  const std::uint8_t status = Evaluate(delivered, staging.area, request);
  if (status == kStatusCompleted && direction == win::SCSI_IOCTL_DATA_IN && length > 0)
    std::memcpy(request->data, staging.data, length);
  return status;
}

std::uint8_t Transport::SendDirect(ScsiRequest* request) {
  PassThroughArea<win::SCSI_PASS_THROUGH_DIRECT> area{};
  FillHeader(area, *request);
  area.header.DataBuffer = request->data;
  win::DWORD returned = 0;
  const bool delivered = win::DeviceIoControl(device_, win::IOCTL_SCSI_PASS_THROUGH_DIRECT, &area, sizeof area, &area,
                                              sizeof area, &returned, nullptr);
  return Evaluate(delivered, area, request);
}

// A request that did not reach the drive counts towards re-opening the device; one that
// did succeeds when the drive ended it GOOD or with a recovered error.
template <class Area>
std::uint8_t Transport::Evaluate(bool delivered, const Area& area, ScsiRequest* request) {
  if (!delivered) {
    request->targetStatus = kTargetStatusFailed;
    ++failureCount_;
    return kStatusError;
  }
  const std::uint8_t senseLength = std::min<std::uint8_t>(area.header.SenseInfoLength, sizeof area.sense);
  request->targetStatus = area.header.ScsiStatus;
  // The drive's sense as far as the request block holds it, whatever sense length the
  // command asked for: the caller reads why a command was refused from it.
  std::memset(request->sense, 0, sizeof request->sense);
  std::memcpy(request->sense, area.sense, std::min<std::size_t>(senseLength, sizeof request->sense));
  if (!CompletedWell(area.header.ScsiStatus, area.sense, senseLength)) return kStatusError;
  failureCount_ = 0;
  return kStatusCompleted;
}

void* ScsiTransportFactory() { return Transport::Factory(); }

}  // namespace qm
