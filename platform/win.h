// The operating-system services that the package calls, under their Win32 names.
#ifndef QM_PLATFORM_WIN_H
#define QM_PLATFORM_WIN_H

#include "platform/win_aspi.h"
#include "platform/win_clock.h"
#include "platform/win_device.h"
#include "platform/win_file.h"
#include "platform/win_sync.h"
#include "platform/win_types.h"
#include "platform/win_user.h"

#endif
