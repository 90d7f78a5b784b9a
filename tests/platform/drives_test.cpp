// The platform's drive services: version information, the ASPI module, drive types, drive
// devices and the pass-through requests on them, with scripted devices at the letters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/control.h"
#include "tests/doubles/scripted_device.h"
#include "platform/win.h"

namespace {

using qm::platform::ScriptedAnswer;
using qm::platform::ScriptedDevice;

// Drive letters, the OS family and the ASPI module are state of the whole process. Each test
// therefore starts with no letters bound, not even this machine's real drives, and TearDown puts
// all three back, also when an assertion ended the test early.
class PlatformDrives : public ::testing::Test {
 protected:
  void SetUp() override { qm_reset_drives(0); }
  void TearDown() override {
    qm_reset_drives(0);
    qm_set_os_family(QM_OS_WINDOWS_NT);
    qm_install_aspi(nullptr, nullptr);
  }
};

// The 80-byte area of a request: header, then sense at 48 on 32-bit x86 (wherever the
// header ends elsewhere), then the data of the buffered form.
struct BufferedRequest {
  win::SCSI_PASS_THROUGH header;
  alignas(16) std::uint8_t sense[32];
  // Room for two 2048-byte sectors. A transfer length above 4096 runs past the end of the request,
  // which one of the failure cases relies on.
  std::uint8_t data[4096];
};

// Builds a zeroed request with the command copied in and both offsets counted from the start of
// the structure. Tests then spoil one field at a time. The command must fit the header's Cdb
// array, as the copy is not bounded here.
BufferedRequest MakeBuffered(std::vector<std::uint8_t> cdb, win::UCHAR direction, std::uint32_t length) {
  BufferedRequest request{};
  request.header.Length = sizeof request.header;
  request.header.CdbLength = static_cast<win::UCHAR>(cdb.size());
  request.header.SenseInfoLength = sizeof request.sense;
  request.header.DataIn = direction;
  request.header.DataTransferLength = length;
  // Counted in seconds and handed to the device unchanged; the buffered test expects to find 2000
  // in the recorded command.
  request.header.TimeOutValue = 2000;
  request.header.DataBufferOffset = offsetof(BufferedRequest, data);
  request.header.SenseInfoOffset = offsetof(BufferedRequest, sense);
  std::memcpy(request.header.Cdb, cdb.data(), cdb.size());
  return request;
}

// The same area serves as input and output, so status, lengths, sense and data come back over the
// request. A request that has been answered must be rebuilt before it is sent again, because its
// lengths may have shrunk.
win::BOOL Send(win::HANDLE device, BufferedRequest& request) {
  win::DWORD returned = 0;
  return win::DeviceIoControl(device, win::IOCTL_SCSI_PASS_THROUGH, &request, sizeof request, &request,
                              sizeof request, &returned, nullptr);
}

win::HANDLE Open(const char* path, win::DWORD access) {
  return win::CreateFileA(path, access, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr, win::OPEN_EXISTING,
                          win::FILE_ATTRIBUTE_NORMAL, nullptr);
}

constexpr win::DWORD kReadWrite = win::GENERIC_READ | win::GENERIC_WRITE;

TEST_F(PlatformDrives, VersionReportsTheChosenFamily) {
  win::OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(win::GetVersionExA(&info));
  EXPECT_EQ(info.dwPlatformId, 2u);
  qm_set_os_family(QM_OS_WINDOWS_95);
  ASSERT_TRUE(win::GetVersionExA(&info));
  EXPECT_EQ(info.dwPlatformId, 1u);
  // 20 bytes cover the five numeric fields but not the 128-byte string after them. The size field
  // must be right before anything is filled in.
  info.dwOSVersionInfoSize = 20;
  EXPECT_FALSE(win::GetVersionExA(&info));
  EXPECT_FALSE(win::GetVersionExA(nullptr));
}

// The two stubs return different values, so the test can tell that each exported name leads to its
// own function.
std::uint32_t SupportInfo() { return 0x0102; }
std::uint32_t SendNothing(void*) { return 0x80; }

TEST_F(PlatformDrives, AspiLoadsOnlyWhenAModuleIsInstalled) {
  EXPECT_EQ(win::LoadLibraryA("WNASPI32.DLL"), nullptr);
  qm_install_aspi(SupportInfo, SendNothing);
  // Installing a module makes just its own name loadable; other libraries still yield null.
  EXPECT_EQ(win::LoadLibraryA("kernel32.dll"), nullptr);
  win::HMODULE module = win::LoadLibraryA("WNASPI32.DLL");
  ASSERT_NE(module, nullptr);
  // The name is matched without regard to case, and loading again gives the same module handle.
  EXPECT_EQ(win::LoadLibraryA("wnaspi32.dll"), module);
  auto info = reinterpret_cast<win::GetASPI32SupportInfoFn>(win::GetProcAddress(module, "GetASPI32SupportInfo"));
  auto send = reinterpret_cast<win::SendASPI32CommandFn>(win::GetProcAddress(module, "SendASPI32Command"));
  ASSERT_NE(info, nullptr);
  ASSERT_NE(send, nullptr);
  EXPECT_EQ(info(), 0x0102u);
  EXPECT_EQ(send(nullptr), 0x80u);
  EXPECT_EQ(win::GetProcAddress(module, "GetASPI32Buffer"), nullptr);
  qm_install_aspi(nullptr, nullptr);
  // A module handle obtained earlier stops resolving names once the module is uninstalled, so
  // callers cannot count on a later lookup.
  EXPECT_EQ(win::GetProcAddress(module, "SendASPI32Command"), nullptr);
  EXPECT_EQ(win::LoadLibraryA("WNASPI32.DLL"), nullptr);
}

TEST_F(PlatformDrives, AttachingBindsALetterOnce) {
  ScriptedDevice first, second;
  EXPECT_EQ(qm_first_free_letter(), 'D');
  EXPECT_TRUE(qm_attach_device('D', first.Device()));
  EXPECT_FALSE(qm_attach_device('D', second.Device()));
  // Upper and lower case name the same letter, so this is refused as a second device on D.
  EXPECT_FALSE(qm_attach_device('d', second.Device()));
  EXPECT_FALSE(qm_attach_device('E', nullptr));
  EXPECT_EQ(qm_device_at('D'), first.Device());
  EXPECT_EQ(qm_first_free_letter(), 'E');
  // A can be bound explicitly, but the search for a free letter starts at D, so the answer stays
  // E.
  EXPECT_TRUE(qm_attach_device('A', second.Device()));
  EXPECT_EQ(qm_first_free_letter(), 'E');
  EXPECT_EQ(qm_detach_device('D'), first.Device());
  // The first detach handed the device back and emptied the letter; a repeat finds nothing and
  // returns null.
  EXPECT_EQ(qm_detach_device('D'), nullptr);
  EXPECT_EQ(qm_first_free_letter(), 'D');
  qm_reset_drives(0);
  EXPECT_EQ(qm_device_at('A'), nullptr);
}

TEST_F(PlatformDrives, EveryLetterTakenLeavesNoFreeLetter) {
  // D to Z is 23 letters, the last being 'D' + 22 = 'Z'. With all of them taken the search returns
  // 0, not a character past Z.
  std::vector<ScriptedDevice> devices(23);
  for (int i = 0; i < 23; ++i) ASSERT_TRUE(devices[i].AttachAt(static_cast<char>('D' + i)));
  EXPECT_EQ(qm_first_free_letter(), 0);
}

TEST_F(PlatformDrives, DriveTypeShowsWhichLettersHaveADevice) {
  ScriptedDevice drive;
  ASSERT_TRUE(drive.AttachAt('F'));
  struct Row {
    const char* root;
    // 5 is Windows' value for a CD-ROM drive and 1 for a root that does not exist. A root counts
    // when it is a letter and a colon with at most one backslash after them; anything longer or
    // shorter gives 1.
    win::UINT type;
  } rows[] = {{"F:\\", 5}, {"f:\\", 5}, {"F:", 5}, {"E:\\", 1}, {"F:\\x", 1}, {"F", 1}, {"", 1}, {nullptr, 1}};
  // Writing a null char pointer to a stream is undefined, so the null row is named by a literal.
  for (const Row& row : rows) EXPECT_EQ(win::GetDriveTypeA(row.root), row.type) << (row.root ? row.root : "null");
}

TEST_F(PlatformDrives, OpeningFollowsWhatTheDeviceAllows) {
  ScriptedDevice drive;
  ASSERT_TRUE(drive.AttachAt('D'));
  EXPECT_EQ(Open("\\\\.\\E:", kReadWrite), win::INVALID_HANDLE_VALUE);
  // The colon is part of the device name; without it the open fails although D has a device.
  EXPECT_EQ(Open("\\\\.\\D", kReadWrite), win::INVALID_HANDLE_VALUE);
  // The path is valid here, so the refusal comes from the creation mode. The 3 is the same read
  // and write sharing that Open passes.
  EXPECT_EQ(win::CreateFileA("\\\\.\\D:", kReadWrite, 3, nullptr, 1 /* CREATE_NEW */, 0, nullptr),
            win::INVALID_HANDLE_VALUE);

  win::HANDLE handle = Open("\\\\.\\d:", kReadWrite);
  ASSERT_NE(handle, win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(drive.Opens(), 1);
  EXPECT_EQ(drive.OpenHandles(), 1);
  EXPECT_TRUE(win::CloseHandle(handle));
  EXPECT_EQ(drive.OpenHandles(), 0);

  drive.RefuseReadWriteOpen(true);
  EXPECT_EQ(Open("\\\\.\\D:", kReadWrite), win::INVALID_HANDLE_VALUE);
  // A drive that refuses read and write access can still be opened for reading, so a caller can
  // fall back to that.
  handle = Open("\\\\.\\D:", win::GENERIC_READ);
  ASSERT_NE(handle, win::INVALID_HANDLE_VALUE);
  win::CloseHandle(handle);

  drive.RefuseOpen(true);
  EXPECT_EQ(Open("\\\\.\\D:", win::GENERIC_READ), win::INVALID_HANDLE_VALUE);
  // Refused attempts are not counted: the two are the first read-write open and the later
  // read-only one.
  EXPECT_EQ(drive.Opens(), 2);
}

TEST_F(PlatformDrives, BufferedPassThroughBecomesOneCommand) {
  ScriptedDevice drive;
  std::vector<std::uint8_t> inquiry(36);
  // The bytes run from 0xA0 to 0xC3 without repeating, so a shifted or misplaced copy would not
  // compare equal.
  for (std::size_t i = 0; i < inquiry.size(); ++i) inquiry[i] = static_cast<std::uint8_t>(0xA0 + i);
  drive.Answer(0x12, ScriptedAnswer::Data(inquiry));
  ASSERT_TRUE(drive.AttachAt('D'));
  win::HANDLE handle = Open("\\\\.\\D:", kReadWrite);

  // The command allows 96 bytes but the device has only 36. The device is told 96, and the header
  // comes back with 36, so a caller must read the length again before using the data.
  BufferedRequest in = MakeBuffered({0x12, 0, 0, 0, 96, 0}, win::SCSI_IOCTL_DATA_IN, 96);
  ASSERT_TRUE(Send(handle, in));
  EXPECT_EQ(in.header.ScsiStatus, 0);
  EXPECT_EQ(in.header.DataTransferLength, 36u);  // the bytes the device sent
  EXPECT_EQ(in.header.SenseInfoLength, 0);
  EXPECT_EQ(0, std::memcmp(in.data, inquiry.data(), inquiry.size()));

  // A WRITE(10) of one block at address 16, hence the 2048 bytes of data. The recorded bytes are
  // compared with the request's to show that outgoing data starts at the data offset.
  BufferedRequest out = MakeBuffered({0x2A, 0, 0, 0, 0, 16, 0, 0, 1, 0}, win::SCSI_IOCTL_DATA_OUT, 2048);
  for (int i = 0; i < 2048; ++i) out.data[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_TRUE(Send(handle, out));

  BufferedRequest none = MakeBuffered({0x00, 0, 0, 0, 0, 0}, win::SCSI_IOCTL_DATA_UNSPECIFIED, 0);
  ASSERT_TRUE(Send(handle, none));

  auto commands = drive.Commands();
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0].cdb, (std::vector<std::uint8_t>{0x12, 0, 0, 0, 96, 0}));
  EXPECT_EQ(commands[0].direction, QM_DATA_IN);
  EXPECT_EQ(commands[0].dataLength, 96u);
  EXPECT_EQ(commands[0].timeoutSeconds, 2000u);
  EXPECT_EQ(commands[1].cdb.size(), 10u);
  EXPECT_EQ(commands[1].direction, QM_DATA_OUT);
  ASSERT_EQ(commands[1].dataOut.size(), 2048u);
  EXPECT_EQ(0, std::memcmp(commands[1].dataOut.data(), out.data, 2048));
  EXPECT_EQ(commands[2].direction, QM_DATA_NONE);
  EXPECT_EQ(commands[2].dataLength, 0u);
  win::CloseHandle(handle);
}

TEST_F(PlatformDrives, CheckConditionComesBackWithTheSenseAskedFor) {
  ScriptedDevice drive;
  drive.Answer(0x00, ScriptedAnswer::Check(0x02, 0x3A, 0x00));  // no medium
  ASSERT_TRUE(drive.AttachAt('D'));
  win::HANDLE handle = Open("\\\\.\\D:", kReadWrite);
  BufferedRequest request = MakeBuffered({0x00, 0, 0, 0, 0, 0}, win::SCSI_IOCTL_DATA_UNSPECIFIED, 0);
  ASSERT_TRUE(Send(handle, request));  // it reached the device
  // The call succeeds because the command was delivered; the device's refusal appears only in this
  // status. A caller has to test both.
  EXPECT_EQ(request.header.ScsiStatus, 0x02);
  // 32 bytes were offered and 18 came back: 8 fixed bytes plus the 10 that byte 7 announces.
  EXPECT_EQ(request.header.SenseInfoLength, 18);
  EXPECT_EQ(request.sense[0], 0x70);
  EXPECT_EQ(request.sense[2], 0x02);
  EXPECT_EQ(request.sense[12], 0x3A);

  // Rebuilding also zeroes the sense area, without which the check of byte 12 would see the
  // previous answer's 0x3A.
  request = MakeBuffered({0x00, 0, 0, 0, 0, 0}, win::SCSI_IOCTL_DATA_UNSPECIFIED, 0);
  request.header.SenseInfoLength = 8;
  ASSERT_TRUE(Send(handle, request));
  EXPECT_EQ(request.header.SenseInfoLength, 8);
  // Byte 7 still announces 10 more bytes although the copy stopped at 8, so the length in the
  // header, not this byte, says how much sense is valid.
  EXPECT_EQ(request.sense[7], 10);
  EXPECT_EQ(request.sense[12], 0);  // nothing past what was asked
  win::CloseHandle(handle);
}

TEST_F(PlatformDrives, RequestsThatCannotBeDeliveredFail) {
  ScriptedDevice drive;
  ASSERT_TRUE(drive.AttachAt('D'));
  win::HANDLE handle = Open("\\\\.\\D:", kReadWrite);

  drive.AnswerNext(ScriptedAnswer::Undelivered());
  BufferedRequest request = MakeBuffered({0x00, 0, 0, 0, 0, 0}, win::SCSI_IOCTL_DATA_UNSPECIFIED, 0);
  EXPECT_FALSE(Send(handle, request));

  request = MakeBuffered({0x00, 0, 0, 0, 0, 0}, win::SCSI_IOCTL_DATA_UNSPECIFIED, 0);
  // Length must equal the header's size, which is how a request laid out for another structure is
  // recognised.
  request.header.Length = 40;
  EXPECT_FALSE(Send(handle, request));

  // The data area holds 4096 bytes, so a transfer of 8192 would write beyond the caller's request.
  request = MakeBuffered({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, win::SCSI_IOCTL_DATA_IN, 8192);  // past the buffer
  EXPECT_FALSE(Send(handle, request));

  request = MakeBuffered({0x00}, win::SCSI_IOCTL_DATA_UNSPECIFIED, 0);
  // Sense written at offset 4 would overwrite the header's own fields, so the offset must lie past
  // the header.
  request.header.SenseInfoOffset = 4;  // inside the header
  EXPECT_FALSE(Send(handle, request));

  win::DWORD returned = 0;
  request = MakeBuffered({0x00, 0, 0, 0, 0, 0}, win::SCSI_IOCTL_DATA_UNSPECIFIED, 0);
  EXPECT_FALSE(win::DeviceIoControl(handle, 0x00070000, &request, sizeof request, &request, sizeof request, &returned,
                                    nullptr));
  EXPECT_FALSE(win::DeviceIoControl(nullptr, win::IOCTL_SCSI_PASS_THROUGH, &request, sizeof request, &request,
                                    sizeof request, &returned, nullptr));
  // None of the failures left a recorded command, the scripted undelivered one included.
  EXPECT_TRUE(drive.Commands().empty());

  // A detached device is never reached through a handle opened before.
  drive.Detach();
  // The request is well formed again, so the failure comes from the detached device alone.
  EXPECT_FALSE(Send(handle, request));
  win::CloseHandle(handle);
}

// Sending data to the device needs write access on the handle, while a read passes with read
// access alone. The single recorded command shows that the write was stopped before it reached the
// device.
TEST_F(PlatformDrives, ReadOnlyHandleSendsNoData) {
  ScriptedDevice drive;
  drive.RefuseReadWriteOpen(true);
  ASSERT_TRUE(drive.AttachAt('D'));
  win::HANDLE handle = Open("\\\\.\\D:", win::GENERIC_READ);
  ASSERT_NE(handle, win::INVALID_HANDLE_VALUE);
  BufferedRequest write = MakeBuffered({0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, win::SCSI_IOCTL_DATA_OUT, 2048);
  EXPECT_FALSE(Send(handle, write));
  BufferedRequest read = MakeBuffered({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, win::SCSI_IOCTL_DATA_IN, 2048);
  EXPECT_TRUE(Send(handle, read));
  ASSERT_EQ(drive.Commands().size(), 1u);
  EXPECT_EQ(drive.Commands()[0].cdb[0], 0x28);
  win::CloseHandle(handle);
}

TEST_F(PlatformDrives, DirectPassThroughUsesTheCallersBuffer) {
  ScriptedDevice drive;
  drive.Answer(0x28, ScriptedAnswer::Data(std::vector<std::uint8_t>(100000, 0x5A)));
  ASSERT_TRUE(drive.AttachAt('D'));
  win::HANDLE handle = Open("\\\\.\\D:", kReadWrite);
  std::vector<std::uint8_t> buffer(100000);
  // The direct form carries a pointer to the data, so the area holds only header and sense. The
  // sense length stays zero, so no sense is asked for.
  struct {
    win::SCSI_PASS_THROUGH_DIRECT header;
    alignas(16) std::uint8_t sense[32];
  } area{};
  area.header.Length = sizeof area.header;
  area.header.CdbLength = 10;
  area.header.DataIn = win::SCSI_IOCTL_DATA_IN;
  area.header.DataTransferLength = 100000;
  area.header.DataBuffer = buffer.data();
  area.header.Cdb[0] = 0x28;
  win::DWORD returned = 0;
  ASSERT_TRUE(win::DeviceIoControl(handle, win::IOCTL_SCSI_PASS_THROUGH_DIRECT, &area, sizeof area, &area,
                                   sizeof area, &returned, nullptr));
  EXPECT_EQ(buffer.front(), 0x5A);
  EXPECT_EQ(buffer.back(), 0x5A);
  ASSERT_EQ(drive.Commands().size(), 1u);
  // Equal addresses prove that the device filled the caller's buffer itself, with no copy between;
  // the first and last bytes show that all 100000 arrived.
  EXPECT_EQ(drive.Commands()[0].dataAddress, buffer.data());
  win::CloseHandle(handle);
}

TEST_F(PlatformDrives, AddressQueryReportsTheDevicesAddress) {
  ScriptedDevice drive;
  drive.SetAddress(3, 1, 5, 2);
  ASSERT_TRUE(drive.AttachAt('D'));
  win::HANDLE handle = Open("\\\\.\\D:", kReadWrite);
  win::SCSI_ADDRESS address{};
  address.Length = sizeof address;
  win::DWORD returned = 0;
  // The query takes no input; the answer is a four-byte length followed by four one-byte fields, 8
  // bytes in total.
  ASSERT_TRUE(win::DeviceIoControl(handle, win::IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &address, sizeof address,
                                   &returned, nullptr));
  EXPECT_EQ(returned, 8u);
  EXPECT_EQ(address.Length, 8u);
  EXPECT_EQ(address.PortNumber, 3);
  EXPECT_EQ(address.PathId, 1);
  EXPECT_EQ(address.TargetId, 5);
  EXPECT_EQ(address.Lun, 2);

  drive.RefuseAddressQuery(true);
  // The handle is still open, so a failed query does not mean that the drive is gone.
  EXPECT_FALSE(win::DeviceIoControl(handle, win::IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &address, sizeof address,
                                    &returned, nullptr));
  win::CloseHandle(handle);
}

TEST_F(PlatformDrives, ThisMachinesRealDrivesAreBoundFromD) {
  qm_reset_drives(1);
  int bound = 0;
  // The number of real drives depends on the machine, and zero is a valid result. Counting stops
  // at the first empty letter, and the next loop then requires the rest to be empty, so a gap
  // between bound letters fails the test.
  for (char letter = 'D'; letter <= 'Z' && qm_device_at(letter) != nullptr; ++letter) ++bound;
  for (char letter = static_cast<char>('D' + bound); letter <= 'Z'; ++letter) EXPECT_EQ(qm_device_at(letter), nullptr);
  for (char letter = 'A'; letter < 'D'; ++letter) EXPECT_EQ(qm_device_at(letter), nullptr);
  if (bound > 0) {
    // rfind with position 0 can match only at the start, so a result of 0 means the description
    // begins with this prefix.
    EXPECT_EQ(std::string(qm_device_at('D')->description).rfind("/dev/sr", 0), 0u);
  }
}

}  // namespace
