// The 26 drive letters, each empty or bound to one device with what it allows (internal to
// the platform). Both implementations keep their devices here; the control functions that
// attach, detach and look up devices (control.h) are defined once over it, in
// drive_letters.cpp. What differs stays with each implementation: the Linux one binds the
// machine's optical drives itself, the Windows one leaves the system's drives to the system.
#ifndef QM_PLATFORM_DRIVE_LETTERS_H
#define QM_PLATFORM_DRIVE_LETTERS_H

#include "platform/control.h"
#include "platform/device.h"
#include "platform/drive_names.h"

namespace qm::platform {

// Where the real drives (and the first free letter) begin, as on the systems the package
// was written for: A and B were floppy disks, C the first hard disk.
constexpr char kFirstDriveLetter = 'D';

// A letter's device and what it allows; both null when nothing is bound there. A null
// `access` allows everything.
struct LetterBinding {
  qm_device* device = nullptr;
  const qm_device_access* access = nullptr;
};

// Defined by each implementation; called before any look at the letters. The Linux one binds
// the machine's optical drives from D on the first time.
void BindSystemDrivesOnce();

// The binding at a letter in either case; empty for a letter with nothing or no letter.
LetterBinding BindingAt(char letter);
// Binds the device at the letter ('A' to 'Z') when the letter is empty.
bool BindAt(char letter, qm_device* device, const qm_device_access* access);
// Empties every letter.
void ClearLetters();

// What the bound device allows a handle: to be opened (for writing too), to answer the
// address query; and telling it that a handle it let through was closed.
bool AllowsOpen(const LetterBinding& binding, bool readWrite);
bool AnswersAddressQuery(const LetterBinding& binding);
void NoteClosed(const LetterBinding& binding);

}  // namespace qm::platform

#endif
