// The drive manager's second level: what kind of DVD is loaded.
#include "device/recorder_device.h"
#include "drives/drive_manager_impl.h"

namespace qm {

// From the media type that the physical format information gives; 4 for anything that is
// not a recordable DVD of the four kinds.
std::uint32_t QM_CALL DiscKindBase::GetDiscKind() {
  if (current == nullptr) return kDiscOther;
  switch (current->GetDvdMediaType()) {
    case kMediaDvdR:
      return kDiscDvdMinusR;
    case kMediaDvdRwRestricted:
    case kMediaDvdRwSequential:
      return kDiscDvdMinusRw;
    case kMediaDvdPlusR:
      return kDiscDvdPlusR;
    case kMediaDvdPlusRw:
      return kDiscDvdPlusRw;
    default:
      return kDiscOther;
  }
}

}  // namespace qm
