// An in-memory recorder device for the drive manager's tests: the letters its transport
// lists, one small drive model per letter, scripted MMC answers, and a log of every
// operation the manager sent it.
#ifndef QM_TESTS_DRIVES_FAKE_RECORDER_H
#define QM_TESTS_DRIVES_FAKE_RECORDER_H

#include <climits>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "device/recorder_device.h"

namespace drives_test {

using Bytes = std::vector<std::uint8_t>;

struct FakeDrive {
  bool recorder = true;  // ProbeDrive's answer
  std::uint32_t mediaType = qm::kMediaCdR;
  std::uint32_t dvdMediaType = qm::kMediaUnknown;
  std::uint16_t maxWriteSpeed = 16;
  int notReadyAnswers = 0;        // TEST UNIT READY says "not ready" this many times first
  int closeSessionFailures = 0;   // CloseSession fails this many times first
  bool blankAccepted = true;
  bool writeParametersAccepted = true;
  bool reserveAccepted = true;
  bool writeAccepted = true;
  Bytes refusalSense;  // {key, ASC, ASCQ} of a refused CloseSession or WriteBlocks; empty: none
  std::map<std::uint32_t, Bytes> trackInfo;  // READ TRACK INFORMATION answers; others refused
  Bytes toc;                                 // READ TOC format 0; empty: refused
  Bytes fullToc;                             // READ TOC format 2; empty: refused
};

constexpr int kNeverReady = INT_MAX;

class FakeRecorder final : public qm::RecorderInterface {
 public:
  explicit FakeRecorder(std::string name) : name_(std::move(name)) {}
  ~FakeRecorder() = default;

  // The drive model. Change it only while the manager runs no readiness probe, or through
  // the locked helpers below.
  std::map<std::uint8_t, FakeDrive> drives;
  std::vector<std::uint8_t> listed;  // the transport's letters, in its order
  // Every operation answers as refused (booleans false, counts −1 / 255 / 0).
  bool refuseEverything = false;

  std::vector<std::string> Calls();
  void ClearCalls();
  int TestUnitReadyCalls();
  void SetNotReadyAnswers(std::uint8_t letter, int count);
  // While closed, TEST UNIT READY does not answer.
  void SetReadyGate(bool open);

  // ComponentBase
  qm::ComponentBase* Destroy(std::uint32_t) override { return this; }
  void QM_CALL AddRef() override { ++refCount; }
  std::int32_t QM_CALL Release() override { return --refCount; }
  bool QM_CALL Init() override { return true; }

  bool QM_CALL DiagnosticProbe() override;
  bool QM_CALL ProbeDrive() override;
  bool QM_CALL CloseSession(bool allowNextSession) override;
  bool QM_CALL SetSpeed(std::uint32_t kbPerSecond, bool forWriting) override;
  bool QM_CALL SelectDrive(std::uint32_t letter) override;
  bool QM_CALL ReadToc(std::uint8_t* buffer, std::uint32_t length, std::uint32_t format) override;
  bool QM_CALL ReadCdRaw(std::uint32_t block, std::uint32_t count, std::uint8_t* buffer) override;
  bool QM_CALL WriteBlocks(std::uint32_t block, std::uint32_t count, const std::uint8_t* buffer,
                           std::uint32_t blockSize) override;
  std::uint32_t QM_CALL GetDriveLetters(std::uint8_t* out) override;
  bool QM_CALL SynchronizeCache() override;
  bool QM_CALL GetDriveInfo(std::uint32_t letter, qm::DriveInfo* info) override;
  bool QM_CALL Inquiry(std::uint8_t* buffer) override;
  bool QM_CALL TestUnitReady() override;
  bool QM_CALL Blank(bool minimal) override;
  std::uint32_t QM_CALL GetMediaType() override;
  bool QM_CALL FormatUnit() override;
  bool QM_CALL ReserveTrack(std::uint32_t blocks) override;
  bool QM_CALL ReadBlocks(std::uint32_t block, std::uint32_t count, std::uint8_t* buffer,
                          std::uint32_t blockSize) override;
  bool QM_CALL ReadTrackInfo(std::uint8_t* buffer, std::uint32_t track) override;
  bool QM_CALL CloseTrack() override;
  bool QM_CALL SetWriteParameters(std::uint32_t dataBlockType, std::uint32_t trackMode, std::uint32_t writeType,
                                  std::uint32_t testWrite, std::uint32_t underrunProtection) override;
  std::int32_t QM_CALL GetBufferBytesInUse() override;
  std::int32_t QM_CALL GetBufferBytesFree() override;
  std::uint32_t QM_CALL GetDvdMediaType() override;
  bool QM_CALL SendDvdTimestamp() override;
  bool QM_CALL SendOpc() override;
  bool QM_CALL ReadWriteParameters(std::uint8_t* buffer) override;
  bool QM_CALL ReadDvdStructure(std::uint32_t format, std::uint32_t length, std::uint8_t* buffer) override;
  std::uint8_t* QM_CALL ReadPhysicalFormat() override;
  bool QM_CALL Unsupported() override;
  bool QM_CALL GetLastSense(std::uint8_t* keyAscAscq) override;
  // The raw answers of the medium model: refused, so that the model falls back to
  // GetMediaType and the track information.
  bool QM_CALL GetConfiguration(std::uint8_t* buffer, std::uint32_t length) override;
  bool QM_CALL ReadDiscInformation(std::uint8_t* buffer, std::uint32_t length) override;
  bool QM_CALL ReadFormatCapacities(std::uint8_t* buffer, std::uint32_t length) override;
  // The raw answers of the drive model: refused as well.
  bool QM_CALL GetFeatures(std::uint32_t startingFeature, std::uint8_t* buffer, std::uint32_t length) override;
  bool QM_CALL GetPerformance(std::uint32_t type, std::uint8_t* buffer, std::uint32_t length) override;
  bool QM_CALL ReadCapabilities(std::uint8_t* buffer, std::uint32_t length) override;

  // Answers of the buffer-capacity operations while a drive is selected.
  static constexpr std::int32_t kBytesInUse = 0x00123456;
  static constexpr std::int32_t kBytesFree = 0x000ABCDE;
  // What a successful read writes into the first byte of the caller's buffer.
  static constexpr std::uint8_t kReadMarker = 0xA5;

 private:
  void Log(std::string call);
  // The selected drive, or null when none is (or when refusing everything).
  FakeDrive* Selected();
  bool Answer(bool accepted) { return !refuseEverything && Selected() != nullptr && accepted; }
  // The answer of a command that gives sense data when refused.
  bool Refusable(FakeDrive* drive, bool accepted);

  std::string name_;
  std::uint8_t selected_ = 0;
  std::mutex lock_;
  std::condition_variable gateChanged_;
  bool gateOpen_ = true;
  int testUnitReadyCalls_ = 0;
  std::vector<std::string> calls_;
  Bytes lastSense_;
};

// MMC answers, built at the standard's byte positions.
void PutBe16(Bytes& bytes, std::size_t offset, std::uint32_t value);
void PutBe32(Bytes& bytes, std::size_t offset, std::uint32_t value);

struct TrackInfoFields {
  std::uint8_t track = 1;
  std::uint8_t session = 1;
  std::uint8_t trackMode = 4;  // control field: 4 = data, recorded uninterrupted
  bool blank = false;
  std::uint32_t start = 0;
  std::uint32_t nextWritable = 0;
  bool nextWritableValid = false;
  std::uint32_t freeBlocks = 0;
  std::uint32_t size = 0;
};
// The first 38 bytes of a READ TRACK INFORMATION answer.
Bytes TrackInfo(const TrackInfoFields& fields);

// READ TOC format 0: tracks first..last with their start addresses (LBA), then the lead-out.
Bytes Toc(std::uint8_t firstTrack, const std::vector<std::uint32_t>& trackStarts, std::uint32_t leadOut);

// One descriptor of a READ TOC format 2 answer (full TOC).
struct FullTocEntry {
  std::uint8_t session;
  std::uint8_t adrControl;
  std::uint8_t point;
  std::uint8_t pmin;
  std::uint8_t psec;
  std::uint8_t pframe;
};
Bytes FullToc(std::uint8_t firstSession, std::uint8_t lastSession, const std::vector<FullTocEntry>& entries);

}  // namespace drives_test

#endif
