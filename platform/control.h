/* Control of the platform layer for hosts and tests: the drives behind the letters, the
 * operating-system family, an ASPI module, the message-box sink, the active window and the
 * clock. C linkage, so that a host written in C can use it. */
#ifndef QM_PLATFORM_CONTROL_H
#define QM_PLATFORM_CONTROL_H

#include <stdint.h>

#include "platform/device.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Drives. A letter is 'A' to 'Z'. Attaching borrows the device: the caller keeps it alive
 * until it is detached. Real optical drives are bound first, from D on, when the platform
 * starts; attaching at a letter that is taken fails (returns 0). */
QM_PLATFORM_API int qm_attach_device(char letter, qm_device* device);
/* What a device allows beyond running commands. Each entry is optional: null allows. */
typedef struct qm_device_access {
  /* Asked when "\\.\X:" is opened (`read_write` non-zero when for writing too); non-zero
   * lets the open go on. */
  int (*open)(qm_device* self, int read_write);
  /* Told when a handle that `open` let through is closed while the device is attached. */
  void (*closed)(qm_device* self);
  /* Zero: the address query (IOCTL_SCSI_GET_ADDRESS) fails on the device. */
  int (*answers_address)(qm_device* self);
} qm_device_access;
/* As qm_attach_device, with what the device allows; `access` (borrowed like the device)
 * may be null. */
QM_PLATFORM_API int qm_attach_device_with_access(char letter, qm_device* device, const qm_device_access* access);
/* Returns the device that was attached at the letter, or null. */
QM_PLATFORM_API qm_device* qm_detach_device(char letter);
QM_PLATFORM_API qm_device* qm_device_at(char letter);
/* The first letter from D on with no device, or 0 when all are taken. */
QM_PLATFORM_API char qm_first_free_letter(void);
/* Detaches every attached device and forgets the real drives; rescans them when
 * `rescan_real_drives` is non-zero. */
QM_PLATFORM_API void qm_reset_drives(int rescan_real_drives);
/* Whether another program holds the system's drive at the letter for itself, as a burning
 * program holds a drive while it records (on Linux: an exclusive open): 1 when it does, 0
 * when it does not or the letter has no drive of the system. The drive is ours for a
 * recording from its first command that does more than read until its last handle closes;
 * finding, listing and reading drives never hold them. When the system shows which program
 * holds it, `holder` (of `holder_size` bytes) gets "NAME, pid N", else "". */
QM_PLATFORM_API int qm_drive_held_elsewhere(char letter, char* holder, uint32_t holder_size);

/* Operating-system family that version information reports. */
enum qm_os_family { QM_OS_WINDOWS_95 = 1, QM_OS_WINDOWS_NT = 2 };
QM_PLATFORM_API void qm_set_os_family(int family);

/* An ASPI module: what LoadLibraryA("WNASPI32.DLL") then finds. Both null: none (the
 * default on Linux). `send` takes one request block and returns the ASPI status. */
typedef uint32_t (*qm_aspi_support_info_fn)(void);
typedef uint32_t (*qm_aspi_send_fn)(void* request_block);
QM_PLATFORM_API void qm_install_aspi(qm_aspi_support_info_fn support_info, qm_aspi_send_fn send);

/* Message boxes. The sink receives the owner window, the text and caption converted to
 * UTF-8, and the button/icon flags; its result is the box's answer. A null sink restores
 * the default: one line "caption: text" on standard error, answered OK (1). */
typedef int (*qm_message_sink)(void* context, void* owner, const char* text_utf8,
                               const char* caption_utf8, uint32_t flags);
QM_PLATFORM_API void qm_set_message_sink(qm_message_sink sink, void* context);
/* The lines the package prints for its console (the sector numbers and the first and end
 * sector of each file while a DVD is recorded) reach the same sink with these flags, no
 * owner, the line in UTF-8 without its line end and an empty caption; the answer is not
 * used. With no sink they go to standard output, one line each. */
#define QM_MESSAGE_LINE 0x80000000u
/* The window that GetActiveWindow reports; null by default. */
QM_PLATFORM_API void qm_set_active_window(void* window);

/* The clock. Instant: every sleep returns at once and the clock's time moves forward by
 * the time asked for, so fixed waits cost no wall time. */
QM_PLATFORM_API void qm_set_clock_instant(int instant);
/* Milliseconds since the platform started, as the clock counts them. */
QM_PLATFORM_API uint64_t qm_clock_now_ms(void);

/* Where jobs make the folders of their working files (the CD job's first-track image
 * "h.iso", the DVD job's "h.udf"): in `folder` (ending with a separator or not), which
 * the host keeps for itself. Null or empty: beside the program, else in the temporary
 * folder. Each job still makes a folder of its own there. */
QM_PLATFORM_API void qm_set_work_folder(const char* folder);

#ifdef __cplusplus
}
#endif

#endif
