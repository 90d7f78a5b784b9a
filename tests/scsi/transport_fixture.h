// What the transport tests share: a clean machine (no drives, NT family, instant clock,
// message boxes recorded) and small helpers for transports and request blocks.
#ifndef QM_TESTS_SCSI_TRANSPORT_FIXTURE_H
#define QM_TESTS_SCSI_TRANSPORT_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "package/classes.h"
#include "platform/control.h"
#include "scsi/transport.h"

namespace qm::test {

struct Box {
  void* owner;
  std::string text;
  std::string caption;
  std::uint32_t flags;
};

// An inline variable is one list for the whole test program, so SetUp has to empty it for each
// test.
inline std::vector<Box> boxes;

inline int RecordBox(void*, void* owner, const char* text, const char* caption, std::uint32_t flags) {
  boxes.push_back({owner, text, caption, flags});
  return 1;
}

// The object is counted and its destructor is not virtual, so it is given back with Release, not
// delete. The unique_ptr skips this call for null, so a failed factory needs no check here.
struct ReleaseTransport {
  void operator()(Transport* transport) const { transport->Release(); }
};
using TransportPtr = std::unique_ptr<Transport, ReleaseTransport>;

// A transport from the class's factory; null when its Init failed.
inline TransportPtr MakeTransport() { return TransportPtr(static_cast<Transport*>(ScsiTransportFactory())); }

// The block points at data without copying it, so the buffer must live as long as the command.
// Fields not set here stay 0, which lets the tests see what the transport fills in. The cdb has to
// fit the block's field.
inline ScsiRequest Request(std::vector<std::uint8_t> cdb, std::uint8_t flags = kRequestFlagsNoData,
                           void* data = nullptr, std::uint32_t length = 0) {
  ScsiRequest request;
  std::memset(&request, 0, sizeof request);
  request.flags = flags;
  request.data = static_cast<std::uint8_t*>(data);
  request.dataLength = length;
  request.cdbLength = static_cast<std::uint8_t>(cdb.size());
  std::memcpy(request.cdb, cdb.data(), cdb.size());
  return request;
}

inline std::vector<std::uint8_t> TestUnitReady() { return {0x00, 0, 0, 0, 0, 0}; }
inline std::vector<std::uint8_t> Read10(std::uint16_t blocks) {
  return {0x28, 0, 0, 0, 0x10, 0, 0, static_cast<std::uint8_t>(blocks >> 8), static_cast<std::uint8_t>(blocks), 0};
}
inline std::vector<std::uint8_t> Write10(std::uint16_t blocks) {
  return {0x2A, 0, 0, 0, 0x20, 0, 0, static_cast<std::uint8_t>(blocks >> 8), static_cast<std::uint8_t>(blocks), 0};
}

// The i >> 8 term keeps the pattern from repeating every 256 bytes: with seed 9, byte 0 is 9 but
// byte 256 is 10.
inline std::vector<std::uint8_t> Pattern(std::size_t length, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 31 + (i >> 8));
  return bytes;
}

// These settings are shared by the whole process, so they are set before each test and put back
// after it. The family has to be chosen before a transport is made.
class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qm_reset_drives(0);
    qm_set_os_family(QM_OS_WINDOWS_NT);
    qm_set_clock_instant(1);
    qm_set_message_sink(RecordBox, nullptr);
    boxes.clear();
  }
  void TearDown() override {
    qm_set_message_sink(nullptr, nullptr);
    qm_set_clock_instant(0);
    qm_set_os_family(QM_OS_WINDOWS_NT);
    qm_reset_drives(0);
  }
};

inline std::string Letters(Transport& transport) {
  std::uint8_t letters[23] = {};
  std::uint32_t count = transport.GetDriveLetters(letters);
  // The count sets the length, not a closing zero: with all 23 places filled there would be no
  // room for one.
  return std::string(reinterpret_cast<const char*>(letters), count);
}

// The fields the transport fills in a request it executed, and the final status.
inline void ExpectTransportFields(const ScsiRequest& request, std::uint8_t adapter, std::uint8_t target,
                                  std::uint8_t lun) {
  EXPECT_EQ(request.commandCode, 2);
  EXPECT_EQ(request.status, 1);
  EXPECT_EQ(request.adapter, adapter);
  EXPECT_EQ(request.target, target);
  EXPECT_EQ(request.lun, lun);
  EXPECT_EQ(request.senseLength, 14);
  // Request leaves the event null, so a value here was put in by the transport.
  EXPECT_NE(request.event, nullptr);
}

}  // namespace qm::test

#endif
