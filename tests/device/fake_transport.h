// A scripted ScsiTransport for the recorder device's tests: it keeps a copy of every request
// block exactly as it arrives (and the bytes of every data-out phase) and answers each
// command from a script of results and data-in bytes. The test host hands it out for the
// transport's class and builds the real recorder device for the device's class.
#ifndef QM_TESTS_DEVICE_FAKE_TRANSPORT_H
#define QM_TESTS_DEVICE_FAKE_TRANSPORT_H

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "device/recorder_device.h"
#include "scsi/scsi_transport.h"

namespace qmtest {

struct Answer {
  bool ok = true;
  std::vector<std::uint8_t> data;  // copied into the buffer of a data-in command
};

struct SentCommand {
  qm::ScsiRequest block;            // as received, before the answer was written
  std::vector<std::uint8_t> dataOut;  // the bytes of a data-out phase
  std::uint8_t Op() const { return block.cdb[0]; }
};

class FakeTransport final : public qm::ScsiTransport {
 public:
  qm::ComponentBase* Destroy(std::uint32_t) override { return this; }
  void QM_CALL AddRef() override { ++refCount; }
  std::int32_t QM_CALL Release() override { return --refCount; }
  bool QM_CALL Init() override { return true; }
  bool QM_CALL Prepare() override { return true; }
  bool QM_CALL SelectDrive(std::uint32_t letter) override;
  std::uint32_t QM_CALL GetDriveLetters(std::uint8_t* out) override;
  bool QM_CALL Execute(qm::ScsiRequest* request) override;
  void QM_CALL SetUseAspi(std::uint32_t) override {}

  // Forgets everything and knows the drives of `letters`; unscripted commands succeed
  // without data.
  void Reset(std::string letters = "DEJ");
  void Script(Answer answer) { script.push_back(std::move(answer)); }
  void Refuse() { script.push_back(Answer{false, {}}); }
  void Accept(std::vector<std::uint8_t> data = {}) { script.push_back(Answer{true, std::move(data)}); }

  std::vector<SentCommand> sent;
  std::vector<std::uint32_t> selections;
  std::string knownLetters;
  std::deque<Answer> script;
};

// The one fake and the test host around it; `transportAvailable` false makes the host
// answer the transport's class with null.
extern FakeTransport fakeTransport;
extern bool transportAvailable;
void InstallTestHost();

// A new recorder device from the package's factory (null when it cannot be built).
qm::RecorderInterface* NewDevice();

// Calls table slot `slot` as a host written in C does: object first, through the table.
template <class Result, class... Args>
Result CallSlot(void* object, int slot, Args... args) {
  using Fn = Result(QM_CALL*)(void*, Args...);
  return reinterpret_cast<Fn*>(*static_cast<void**>(object))[slot](object, args...);
}

}  // namespace qmtest

#endif
