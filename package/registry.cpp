/*
 * Chains a fixed table of class records into one linked list while the library loads. Each record
 * ties a class id to its factory and to its attach and detach functions, and ClassListHead hands
 * out the first one. A static initialiser elsewhere that asks before linkAtLoad has run gets null.
 */
#include "package/classes.h"

namespace qm {
namespace {

QmBool DefaultAttach() { return 1; }
void DefaultDetach() {}

// Constant-initialised, like head, so both are ready when linkAtLoad's constructor runs.
constinit ClassRecord records[] = {
    {nullptr, DefaultAttach, DefaultDetach, ScsiTransportFactory, QM_CLASS_FLAGS_COMPONENT,
     QM_CLASS_SCSI_TRANSPORT, 0},
    {nullptr, RecorderDeviceAttach, RecorderDeviceDetach, RecorderDeviceFactory, QM_CLASS_FLAGS_DEVICE,
     QM_CLASS_RECORDER_DEVICE, 0},
    {nullptr, DefaultAttach, DefaultDetach, CdBurnJobFactory, QM_CLASS_FLAGS_COMPONENT,
     QM_CLASS_CD_BURN_JOB, 0},
    {nullptr, DefaultAttach, DefaultDetach, VcdImageBuilderFactory, QM_CLASS_FLAGS_COMPONENT,
     QM_CLASS_VCD_IMAGE_BUILDER, 0},
    {nullptr, DefaultAttach, DefaultDetach, DvdImageBuilderFactory, QM_CLASS_FLAGS_COMPONENT,
     QM_CLASS_DVD_IMAGE_BUILDER, 0},
    {nullptr, DefaultAttach, DefaultDetach, DriveManagerFactory, QM_CLASS_FLAGS_COMPONENT,
     QM_CLASS_DRIVE_MANAGER, 0},
    {nullptr, DefaultAttach, DefaultDetach, DvdBurnJobFactory, QM_CLASS_FLAGS_COMPONENT,
     QM_CLASS_DVD_BURN_JOB, 0},
    {nullptr, DefaultAttach, DefaultDetach, UdfWriterFactory, QM_CLASS_FLAGS_COMPONENT,
     QM_CLASS_UDF_WRITER, 0},
};

ClassRecord* head = nullptr;

// Appends at the tail, as each class registers itself when the library loads.
void Append(ClassRecord* record) {
  record->next = nullptr;
  // Points at the pointer to fill, head or the last record's next, so an empty list needs no
  // special case.
  ClassRecord** link = &head;
  while (*link != nullptr) link = &(*link)->next;
  *link = record;
}

struct LinkAtLoad {
  LinkAtLoad() {
    for (ClassRecord& record : records) Append(&record);
  }
} linkAtLoad;

}  // namespace

ClassRecord* ClassListHead() { return head; }

}  // namespace qm
