// The medium model: the one place where the drive's answers about the loaded medium are
// decoded (drives/medium.h describes the result). The drive manager's DescribeMedium and its
// medium-dependent operations use it.
#ifndef QM_DRIVES_MEDIUM_MODEL_H
#define QM_DRIVES_MEDIUM_MODEL_H

#include <cstdint>

#include "device/recorder_device.h"
#include "drives/medium.h"

namespace qm {

// Fills `medium` from what `device` (the selected drive's) answers; with `tracks` (room for
// kMediumMaxTracks), also every recorded or reserved track in order. False, with `medium`
// describing no medium, when there is no device.
bool DescribeLoadedMedium(RecorderInterface* device, MediumInfo* medium, MediumTrack* tracks);

// One READ TRACK INFORMATION answer (at least kTrackInfoLength bytes) decoded.
MediumTrack DecodeTrackInformation(const std::uint8_t* answer);

}  // namespace qm

#endif
