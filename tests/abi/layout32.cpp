// Sizes and offsets of the structures shared with a host, as a 32-bit x86 host sees them.
// Compiled with -m32; every assertion is a documented size or offset.
#include <cstddef>

#include "package/abi.h"

static_assert(sizeof(void*) == 4, "compile with -m32");

// HostServices: entries at 0, 4, 8, 12, 16.
static_assert(offsetof(HostServices, RegisterClassRecord) == 0);
static_assert(offsetof(HostServices, CreateObject) == 4);
static_assert(offsetof(HostServices, unused2) == 8);
static_assert(offsetof(HostServices, unused3) == 12);
static_assert(offsetof(HostServices, RegisterMessages) == 16);

// ClassRecord: seven 32-bit fields.
static_assert(sizeof(ClassRecord) == 28);
static_assert(offsetof(ClassRecord, next) == 0);
static_assert(offsetof(ClassRecord, attach) == 4);
static_assert(offsetof(ClassRecord, detach) == 8);
static_assert(offsetof(ClassRecord, factory) == 12);
static_assert(offsetof(ClassRecord, flags) == 16);
static_assert(offsetof(ClassRecord, classId) == 20);
static_assert(offsetof(ClassRecord, reserved) == 24);

// MessageString: 28 bytes, key at 16.
static_assert(sizeof(MessageString) == 28);
static_assert(offsetof(MessageString, operations) == 0);
static_assert(offsetof(MessageString, next) == 4);
static_assert(offsetof(MessageString, defaultText) == 8);
static_assert(offsetof(MessageString, replacementText) == 12);
static_assert(offsetof(MessageString, key) == 16);

// DriveInfo: 278 bytes, packed.
#include "device/drive_info.h"
static_assert(sizeof(qm::DriveInfo) == 278);
static_assert(offsetof(qm::DriveInfo, letter) == 0);
static_assert(offsetof(qm::DriveInfo, name) == 1);
static_assert(offsetof(qm::DriveInfo, readsCdR) == 256);
static_assert(offsetof(qm::DriveInfo, readsCdRw) == 257);
static_assert(offsetof(qm::DriveInfo, readsDvdR) == 258);
static_assert(offsetof(qm::DriveInfo, readsDvdRom) == 259);
static_assert(offsetof(qm::DriveInfo, readsDvdRam) == 260);
static_assert(offsetof(qm::DriveInfo, readsMethod2) == 261);
static_assert(offsetof(qm::DriveInfo, writesCdR) == 262);
static_assert(offsetof(qm::DriveInfo, writesCdRw) == 263);
static_assert(offsetof(qm::DriveInfo, writesDvdR) == 264);
static_assert(offsetof(qm::DriveInfo, writesDvdRam) == 265);
static_assert(offsetof(qm::DriveInfo, testWrite) == 266);
static_assert(offsetof(qm::DriveInfo, maxWriteSpeed) == 267);
static_assert(offsetof(qm::DriveInfo, currentWriteSpeed) == 269);
static_assert(offsetof(qm::DriveInfo, maxReadSpeed) == 271);
static_assert(offsetof(qm::DriveInfo, currentReadSpeed) == 273);
static_assert(offsetof(qm::DriveInfo, underrunProtection) == 275);
static_assert(offsetof(qm::DriveInfo, bufferSizeKB) == 276);

// SessionLayout (8 bytes) and TrackLayout (6 bytes, packed), filled by GetSessionLayout.
#include "drives/drive_manager.h"

static_assert(sizeof(qm::SessionLayout) == 8);
static_assert(offsetof(qm::SessionLayout, trackCount) == 0);
static_assert(offsetof(qm::SessionLayout, tracks) == 4);
static_assert(sizeof(qm::TrackLayout) == 6);
static_assert(offsetof(qm::TrackLayout, start) == 0);
static_assert(offsetof(qm::TrackLayout, size) == 2);
static_assert(offsetof(qm::TrackLayout, number) == 4);
static_assert(offsetof(qm::TrackLayout, mode) == 5);
