#include "tests/device/fake_transport.h"

#include <algorithm>
#include <cstring>

#include "package/classes.h"
#include "package/component.h"

namespace qmtest {

FakeTransport fakeTransport;
bool transportAvailable = true;

bool QM_CALL FakeTransport::SelectDrive(std::uint32_t letter) {
  selections.push_back(letter);
  return knownLetters.find(static_cast<char>(letter & 0xFF)) != std::string::npos;
}

std::uint32_t QM_CALL FakeTransport::GetDriveLetters(std::uint8_t* out) {
  std::memcpy(out, knownLetters.data(), knownLetters.size());
  return static_cast<std::uint32_t>(knownLetters.size());
}

bool QM_CALL FakeTransport::Execute(qm::ScsiRequest* request) {
  SentCommand command{*request, {}};
  const bool dataOut = (request->flags & qm::kRequestDataOut) != 0;
  if (dataOut && request->data != nullptr) {
    command.dataOut.assign(request->data, request->data + request->dataLength);
  }
  sent.push_back(std::move(command));

  Answer answer;
  if (!script.empty()) {
    answer = std::move(script.front());
    script.pop_front();
  }
  const bool dataIn = (request->flags & qm::kRequestDataIn) != 0;
  if (answer.ok && dataIn && request->data != nullptr) {
    std::size_t bytes = std::min<std::size_t>(answer.data.size(), request->dataLength);
    std::copy_n(answer.data.begin(), bytes, request->data);
  }
  return answer.ok;
}

void FakeTransport::Reset(std::string letters) {
  refCount = 0;
  sent.clear();
  selections.clear();
  script.clear();
  knownLetters = std::move(letters);
}

namespace {

void QM_CALL RegisterClassRecord(ClassRecord*) {}
std::uint32_t QM_CALL RegisterMessages(MessageString*) { return 1; }

void* QM_CALL CreateObject(std::uint32_t classId) {
  if (classId == QM_CLASS_SCSI_TRANSPORT) {
    if (!transportAvailable) return nullptr;
    fakeTransport.AddRef();
    return static_cast<qm::ScsiTransport*>(&fakeTransport);
  }
  if (classId == QM_CLASS_RECORDER_DEVICE) return qm::RecorderDeviceFactory();
  return nullptr;
}

HostServices services = {RegisterClassRecord, CreateObject, nullptr, nullptr, RegisterMessages};

}  // namespace

void InstallTestHost() { qm::SetHost(&services); }

qm::RecorderInterface* NewDevice() {
  return static_cast<qm::RecorderInterface*>(qm::CreateObject<void>(QM_CLASS_RECORDER_DEVICE));
}

}  // namespace qmtest
