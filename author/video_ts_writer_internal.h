// The writer with its VOB split size as a parameter, so that a test can split a short title
// across files; CreateVideoTsWriter splits below 1 GiB.
#ifndef QM_AUTHOR_VIDEO_TS_WRITER_INTERNAL_H
#define QM_AUTHOR_VIDEO_TS_WRITER_INTERNAL_H

#include <cstdint>
#include <memory>
#include <string>

#include "author/authoring.h"

namespace qm::author {

// The sectors of one VTS_nn_m.VOB at most: 1 GiB less one sector.
inline constexpr std::uint32_t kMaxVobSectors = (1u << 30) / 2048 - 1;

std::unique_ptr<VideoTsWriter> CreateVideoTsWriterSplitting(const std::string& parent, std::uint32_t maxVobSectors,
                                                            std::string* error);

}  // namespace qm::author

#endif
