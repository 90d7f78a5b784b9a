// The drive manager's second level: what kind of DVD is loaded.
#include "device/media_profiles.h"
#include "device/recorder_device.h"
#include "drives/drive_manager_impl.h"

namespace qm {

// From the media type that the physical format information gives, by what the profile table
// says of it; 4 for anything that is not a recordable DVD of the four kinds.
std::uint32_t QM_CALL DiscKindBase::GetDiscKind() {
  if (current == nullptr) return kDiscOther;
  const std::uint32_t media = current->GetDvdMediaType();
  const bool rewritable = ProfileHas(media, kTraitRewritable);
  if (ProfileHas(media, kTraitDvdMinus)) return rewritable ? kDiscDvdMinusRw : kDiscDvdMinusR;
  if (ProfileHas(media, kTraitDvdPlus)) return rewritable ? kDiscDvdPlusRw : kDiscDvdPlusR;
  return kDiscOther;
}

}  // namespace qm
