// The fixture of the recorder device tests: a fresh fake transport, the test host, and one
// recorder device that must give its transport reference back when it is released.
#ifndef QM_TESTS_DEVICE_DEVICE_FIXTURE_H
#define QM_TESTS_DEVICE_DEVICE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/device/fake_transport.h"

namespace qmtest {

// Checks that only the fields a caller sets are non-zero in a request block as sent.
inline void ExpectOnlyCallerFields(const qm::ScsiRequest& block) {
  EXPECT_EQ(block.commandCode, 0);
  EXPECT_EQ(block.status, 0);
  EXPECT_EQ(block.adapter, 0);
  EXPECT_EQ(block.reserved4, 0u);
  EXPECT_EQ(block.target, 0);
  EXPECT_EQ(block.lun, 0);
  EXPECT_EQ(block.reserved10, 0);
  EXPECT_EQ(block.adapterStatus, 0);
  EXPECT_EQ(block.targetStatus, 0);
  EXPECT_EQ(block.event, nullptr);
  EXPECT_EQ(std::vector<std::uint8_t>(block.reserved28, block.reserved28 + 20), std::vector<std::uint8_t>(20, 0));
  EXPECT_EQ(std::vector<std::uint8_t>(block.sense, block.sense + 16), std::vector<std::uint8_t>(16, 0));
  if (block.dataLength == 0) {
    EXPECT_EQ(block.data, nullptr);
  }
}

inline std::vector<std::uint8_t> CdbOf(const SentCommand& command) {
  return std::vector<std::uint8_t>(command.block.cdb, command.block.cdb + 16);
}

// The 16 bytes of a command block: `bytes` followed by zeros.
inline std::vector<std::uint8_t> Padded(std::vector<std::uint8_t> bytes) {
  bytes.resize(16, 0);
  return bytes;
}

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakeTransport.Reset();
    transportAvailable = true;
    InstallTestHost();
    device = NewDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(fakeTransport.refCount, 1);
  }

  void TearDown() override {
    if (device != nullptr) {
      EXPECT_EQ(device->Release(), 0);
    }
    EXPECT_EQ(fakeTransport.refCount, 0);
  }

  std::vector<std::uint8_t> Ops() const {
    std::vector<std::uint8_t> ops;
    for (const auto& command : fakeTransport.sent) ops.push_back(command.Op());
    return ops;
  }

  qm::RecorderInterface* device = nullptr;
};

}  // namespace qmtest

#endif
