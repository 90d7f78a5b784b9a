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

// ScsiRequest: the 80-byte ASPI execute-SCSI-command block.
#include "scsi/scsi_request.h"

static_assert(sizeof(qm::ScsiRequest) == 80);
static_assert(offsetof(qm::ScsiRequest, commandCode) == 0);
static_assert(offsetof(qm::ScsiRequest, status) == 1);
static_assert(offsetof(qm::ScsiRequest, adapter) == 2);
static_assert(offsetof(qm::ScsiRequest, flags) == 3);
static_assert(offsetof(qm::ScsiRequest, reserved4) == 4);
static_assert(offsetof(qm::ScsiRequest, target) == 8);
static_assert(offsetof(qm::ScsiRequest, lun) == 9);
static_assert(offsetof(qm::ScsiRequest, reserved10) == 10);
static_assert(offsetof(qm::ScsiRequest, dataLength) == 12);
static_assert(offsetof(qm::ScsiRequest, data) == 16);
static_assert(offsetof(qm::ScsiRequest, senseLength) == 20);
static_assert(offsetof(qm::ScsiRequest, cdbLength) == 21);
static_assert(offsetof(qm::ScsiRequest, adapterStatus) == 22);
static_assert(offsetof(qm::ScsiRequest, targetStatus) == 23);
static_assert(offsetof(qm::ScsiRequest, event) == 24);
static_assert(offsetof(qm::ScsiRequest, reserved28) == 28);
static_assert(offsetof(qm::ScsiRequest, cdb) == 48);
static_assert(offsetof(qm::ScsiRequest, sense) == 64);

// DriveAddress: adapter, target, lun, letter.
static_assert(sizeof(qm::DriveAddress) == 4);
static_assert(offsetof(qm::DriveAddress, adapter) == 0);
static_assert(offsetof(qm::DriveAddress, target) == 1);
static_assert(offsetof(qm::DriveAddress, lun) == 2);
static_assert(offsetof(qm::DriveAddress, letter) == 3);

// The platform's pass-through header (44 bytes), address record and ASPI execute block.
#include "tests/doubles/scripted_aspi.h"
#include "platform/win_device.h"

static_assert(sizeof(win::SCSI_PASS_THROUGH) == 44);
static_assert(offsetof(win::SCSI_PASS_THROUGH, Length) == 0);
static_assert(offsetof(win::SCSI_PASS_THROUGH, ScsiStatus) == 2);
static_assert(offsetof(win::SCSI_PASS_THROUGH, PathId) == 3);
static_assert(offsetof(win::SCSI_PASS_THROUGH, TargetId) == 4);
static_assert(offsetof(win::SCSI_PASS_THROUGH, Lun) == 5);
static_assert(offsetof(win::SCSI_PASS_THROUGH, CdbLength) == 6);
static_assert(offsetof(win::SCSI_PASS_THROUGH, SenseInfoLength) == 7);
static_assert(offsetof(win::SCSI_PASS_THROUGH, DataIn) == 8);
static_assert(offsetof(win::SCSI_PASS_THROUGH, DataTransferLength) == 12);
static_assert(offsetof(win::SCSI_PASS_THROUGH, TimeOutValue) == 16);
static_assert(offsetof(win::SCSI_PASS_THROUGH, DataBufferOffset) == 20);
static_assert(offsetof(win::SCSI_PASS_THROUGH, SenseInfoOffset) == 24);
static_assert(offsetof(win::SCSI_PASS_THROUGH, Cdb) == 28);
static_assert(sizeof(win::SCSI_PASS_THROUGH_DIRECT) == 44);
static_assert(offsetof(win::SCSI_PASS_THROUGH_DIRECT, DataTransferLength) == 12);
static_assert(offsetof(win::SCSI_PASS_THROUGH_DIRECT, DataBuffer) == 20);
static_assert(offsetof(win::SCSI_PASS_THROUGH_DIRECT, SenseInfoOffset) == 24);
static_assert(offsetof(win::SCSI_PASS_THROUGH_DIRECT, Cdb) == 28);
static_assert(sizeof(win::SCSI_ADDRESS) == 8);
static_assert(offsetof(win::SCSI_ADDRESS, PortNumber) == 4);
static_assert(offsetof(win::SCSI_ADDRESS, PathId) == 5);
static_assert(offsetof(win::SCSI_ADDRESS, TargetId) == 6);
static_assert(offsetof(win::SCSI_ADDRESS, Lun) == 7);
static_assert(sizeof(win::OSVERSIONINFOA) == 148);
static_assert(offsetof(win::OSVERSIONINFOA, dwPlatformId) == 16);
static_assert(sizeof(qm::platform::AspiExecuteBlock) == 80);
static_assert(offsetof(qm::platform::AspiExecuteBlock, event) == 24);
static_assert(offsetof(qm::platform::AspiExecuteBlock, cdb) == 48);
static_assert(offsetof(qm::platform::AspiExecuteBlock, sense) == 64);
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

// The medium model's description (drives/medium.h): fixed-width fields, the same in every
// build.
#include "drives/medium.h"

static_assert(sizeof(qm::MediumTrack) == 32);
static_assert(offsetof(qm::MediumTrack, number) == 0);
static_assert(offsetof(qm::MediumTrack, session) == 4);
static_assert(offsetof(qm::MediumTrack, start) == 8);
static_assert(offsetof(qm::MediumTrack, size) == 12);
static_assert(offsetof(qm::MediumTrack, nextWritable) == 16);
static_assert(offsetof(qm::MediumTrack, freeBlocks) == 20);
static_assert(offsetof(qm::MediumTrack, trackMode) == 24);
static_assert(offsetof(qm::MediumTrack, dataMode) == 25);
static_assert(offsetof(qm::MediumTrack, blank) == 26);
static_assert(offsetof(qm::MediumTrack, reserved) == 27);
static_assert(offsetof(qm::MediumTrack, incomplete) == 28);
static_assert(sizeof(qm::MediumInfo) == 80);
static_assert(offsetof(qm::MediumInfo, profile) == 0);
static_assert(offsetof(qm::MediumInfo, name) == 4);
static_assert(offsetof(qm::MediumInfo, present) == 36);
static_assert(offsetof(qm::MediumInfo, known) == 37);
static_assert(offsetof(qm::MediumInfo, cd) == 38);
static_assert(offsetof(qm::MediumInfo, dvd) == 39);
static_assert(offsetof(qm::MediumInfo, recordable) == 40);
static_assert(offsetof(qm::MediumInfo, rewritable) == 41);
static_assert(offsetof(qm::MediumInfo, overwritable) == 42);
static_assert(offsetof(qm::MediumInfo, canTestWrite) == 43);
static_assert(offsetof(qm::MediumInfo, canClose) == 44);
static_assert(offsetof(qm::MediumInfo, blankable) == 45);
static_assert(offsetof(qm::MediumInfo, formatsToErase) == 46);
static_assert(offsetof(qm::MediumInfo, formatted) == 47);
static_assert(offsetof(qm::MediumInfo, reservedTrack) == 48);
static_assert(offsetof(qm::MediumInfo, eccBlocks) == 49);
static_assert(offsetof(qm::MediumInfo, timeStamp) == 50);
static_assert(offsetof(qm::MediumInfo, discStatus) == 51);
static_assert(offsetof(qm::MediumInfo, lastSession) == 52);
static_assert(offsetof(qm::MediumInfo, writable) == 53);
static_assert(offsetof(qm::MediumInfo, holdsData) == 54);
static_assert(offsetof(qm::MediumInfo, closeFinalizes) == 55);
static_assert(offsetof(qm::MediumInfo, sessions) == 56);
static_assert(offsetof(qm::MediumInfo, trackCount) == 60);
static_assert(offsetof(qm::MediumInfo, nextWritable) == 64);
static_assert(offsetof(qm::MediumInfo, nextSession) == 68);
static_assert(offsetof(qm::MediumInfo, freeBlocks) == 72);
static_assert(offsetof(qm::MediumInfo, capacity) == 76);

// The UDF writer's structures: the tree node the DVD image producer fills (876 bytes), its
// child list, the field encodings, and the writer objects the producer embeds.
#include "udf/udf_image_writer.h"
#include "udf/udf_writer.h"

static_assert(sizeof(qm::UdfNodeList) == 12);
static_assert(offsetof(qm::UdfNodeList, items) == 0);
static_assert(offsetof(qm::UdfNodeList, count) == 4);
static_assert(offsetof(qm::UdfNodeList, capacity) == 8);
static_assert(sizeof(qm::UdfTreeNode) == 876);
static_assert(offsetof(qm::UdfTreeNode, isDirectory) == 0);
static_assert(offsetof(qm::UdfTreeNode, parentEntry) == 1);
static_assert(offsetof(qm::UdfTreeNode, name) == 2);
static_assert(offsetof(qm::UdfTreeNode, sourcePath) == 262);
static_assert(offsetof(qm::UdfTreeNode, firstSector) == 524);
static_assert(offsetof(qm::UdfTreeNode, endSector) == 528);
static_assert(offsetof(qm::UdfTreeNode, children) == 532);
static_assert(offsetof(qm::UdfTreeNode, entry) == 544);
static_assert(offsetof(qm::UdfTreeNode, size) == 860);
static_assert(offsetof(qm::UdfTreeNode, modified) == 864);
static_assert(sizeof(qm::udf::Tag) == 16);
static_assert(sizeof(qm::udf::IcbTag) == 20);
static_assert(sizeof(qm::udf::Timestamp) == 12);
static_assert(sizeof(qm::udf::VolumeIdentifiers) == 348);
// Table pointer and the 260-byte component buffer.
static_assert(sizeof(qm::UdfPrimitives) == 264);
// Table pointer, primitives, N, the four identifiers (320 bytes), the counters, the image
// file, the progress callback and its mode and text, the buffer size, the two 16-bit
// serials, the unique id counter and the drive output with its context; the image writer
// adds root and nextFree.
static_assert(sizeof(qm::UdfDescriptorWriter) == 636);
static_assert(sizeof(qm::UdfImageWriter) == 644);
// The UdfWriter class: the common component header only.
static_assert(sizeof(qm::UdfWriterInterface) == 8);

// DriveCapabilities (DescribeDrive, drive manager slot 41): 40-byte profiles from 4, the
// write features from 1284, the write speeds from 1308, the buffer at 1440.
static_assert(sizeof(qm::DriveProfile) == 40);
static_assert(offsetof(qm::DriveProfile, name) == 4);
static_assert(offsetof(qm::DriveProfile, writes) == 36);
static_assert(offsetof(qm::DriveProfile, current) == 37);
static_assert(sizeof(qm::DriveWriteSpeed) == 8);
static_assert(sizeof(qm::DriveCapabilities) == 1444);
static_assert(offsetof(qm::DriveCapabilities, profiles) == 4);
static_assert(offsetof(qm::DriveCapabilities, fromConfiguration) == 1284);
static_assert(offsetof(qm::DriveCapabilities, cdTrackAtOnce) == 1285);
static_assert(offsetof(qm::DriveCapabilities, underrunProtection) == 1301);
static_assert(offsetof(qm::DriveCapabilities, speedSource) == 1302);
static_assert(offsetof(qm::DriveCapabilities, speedFamily) == 1303);
static_assert(offsetof(qm::DriveCapabilities, writeSpeedCount) == 1304);
static_assert(offsetof(qm::DriveCapabilities, writeSpeeds) == 1308);
static_assert(offsetof(qm::DriveCapabilities, bufferSource) == 1436);
static_assert(offsetof(qm::DriveCapabilities, bufferBytes) == 1440);
