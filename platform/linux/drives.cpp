// The drive binding: 26 letters, each empty or bound to one device. Real optical drives
// are bound from D on the first time anyone looks at the letters.
#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/control.h"
#include "platform/linux/drive_table.h"
#include "platform/linux/sg_device.h"
#include "platform/win_device.h"

namespace qm::platform {
namespace {

constexpr char kFirstDriveLetter = 'D';

struct DriveTable {
  std::mutex lock;
  bool realDrivesBound = false;
  std::array<qm_device*, 26> devices{};
  std::array<const qm_device_access*, 26> access{};  // null: the device allows everything
  std::vector<std::unique_ptr<SgDevice>> realDrives;  // owned here, bound or not
};

DriveTable& Table() {
  static DriveTable table;
  return table;
}

// Called with the lock held.
void ForgetDrives(DriveTable& table) {
  table.devices.fill(nullptr);
  table.access.fill(nullptr);
  table.realDrives.clear();
}

// Called with the lock held.
void BindRealDrives(DriveTable& table) {
  table.realDrivesBound = true;
  table.realDrives = OpenOpticalDrives("/dev", RealSgSystemCalls());
  std::size_t next = kFirstDriveLetter - 'A';
  for (auto& drive : table.realDrives) {
    while (next < table.devices.size() && table.devices[next] != nullptr) ++next;
    if (next == table.devices.size()) break;
    table.devices[next] = drive->Device();
    table.access[next] = SgDevice::Access();
  }
}

std::unique_lock<std::mutex> LockedTable() {
  std::unique_lock guard(Table().lock);
  if (!Table().realDrivesBound) BindRealDrives(Table());
  return guard;
}

}  // namespace

qm_device* BoundDevice(char letter) {
  char normal = NormalisedLetter(letter);
  if (normal == 0) return nullptr;
  auto guard = LockedTable();
  return Table().devices[normal - 'A'];
}

// What the device allows, as it was attached; null when it is not attached or allows all.
const qm_device_access* AccessOf(const qm_device* device) {
  auto guard = LockedTable();
  for (std::size_t i = 0; i < Table().devices.size(); ++i)
    if (Table().devices[i] == device) return Table().access[i];
  return nullptr;
}

bool AllowsOpen(const qm_device* device, bool readWrite) {
  const qm_device_access* access = AccessOf(device);
  return access == nullptr || access->open == nullptr || access->open(const_cast<qm_device*>(device), readWrite) != 0;
}

bool AnswersAddressQuery(const qm_device* device) {
  const qm_device_access* access = AccessOf(device);
  return access == nullptr || access->answers_address == nullptr ||
         access->answers_address(const_cast<qm_device*>(device)) != 0;
}

void NoteClosed(qm_device* device) {
  const qm_device_access* access = AccessOf(device);
  if (access != nullptr && access->closed != nullptr) access->closed(device);
}

}  // namespace qm::platform

using qm::platform::LockedTable;
using qm::platform::Table;

extern "C" int qm_attach_device(char letter, qm_device* device) {
  return qm_attach_device_with_access(letter, device, nullptr);
}

extern "C" int qm_attach_device_with_access(char letter, qm_device* device, const qm_device_access* access) {
  if (device == nullptr || device->ops == nullptr || device->ops->execute == nullptr) return 0;
  if (letter < 'A' || letter > 'Z') return 0;
  auto guard = LockedTable();
  qm_device*& slot = Table().devices[letter - 'A'];
  if (slot != nullptr) return 0;
  slot = device;
  Table().access[letter - 'A'] = access;
  return 1;
}

extern "C" qm_device* qm_detach_device(char letter) {
  if (letter < 'A' || letter > 'Z') return nullptr;
  auto guard = LockedTable();
  qm_device* device = Table().devices[letter - 'A'];
  Table().devices[letter - 'A'] = nullptr;
  Table().access[letter - 'A'] = nullptr;
  return device;
}

extern "C" qm_device* qm_device_at(char letter) {
  if (letter < 'A' || letter > 'Z') return nullptr;
  auto guard = LockedTable();
  return Table().devices[letter - 'A'];
}

extern "C" char qm_first_free_letter(void) {
  auto guard = LockedTable();
  for (char letter = qm::platform::kFirstDriveLetter; letter <= 'Z'; ++letter)
    if (Table().devices[letter - 'A'] == nullptr) return letter;
  return 0;
}

extern "C" void qm_reset_drives(int rescan_real_drives) {
  std::lock_guard guard(Table().lock);
  qm::platform::ForgetDrives(Table());
  if (rescan_real_drives)
    qm::platform::BindRealDrives(Table());
  else
    Table().realDrivesBound = true;  // a machine without real drives from now on
}

namespace win {

UINT GetDriveTypeA(const char* rootPath) {
  // "X:\" (or "X:") names the drive at X.
  if (rootPath == nullptr || rootPath[0] == '\0' || rootPath[1] != ':') return DRIVE_NO_ROOT_DIR;
  if (rootPath[2] != '\0' && !(rootPath[2] == '\\' && rootPath[3] == '\0')) return DRIVE_NO_ROOT_DIR;
  return qm::platform::BoundDevice(rootPath[0]) != nullptr ? DRIVE_CDROM : DRIVE_NO_ROOT_DIR;
}

}  // namespace win
