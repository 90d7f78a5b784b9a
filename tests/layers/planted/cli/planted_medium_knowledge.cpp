// Not built: what the medium-knowledge check must catch above the model. Each line below is
// one kind of fault it names.
#include "drives/mmc_answers.h"

bool Overwritable(qm::DriveManagerInterface* drives) {
  std::uint8_t info[38] = {};
  if (!drives->ReadTrackInfo(info, 1)) return false;
  if ((info[6] & 0x10) != 0) return true;
  return drives->GetMediaType() == qm::kMediaDvdPlusRw;
}

bool PlusR(const qm::MediumInfo& medium) { return medium.profile == 0x1B; }
