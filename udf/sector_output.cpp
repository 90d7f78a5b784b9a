// Sector output of the UDF writer: runs of 2048-byte sectors into the image file or onto the
// recorder, with progress.
#include <cerrno>
#include <climits>
#include <cstring>

#include <string>

#include "platform/win_user.h"
#include "udf/udf_descriptor_writer.h"

namespace qm {
namespace {

using udf::kSectorBytes;

// Zero sectors go out in runs of this many.
constexpr int kZeroRunSectors = 32;
const std::uint8_t kZeroRun[kZeroRunSectors * kSectorBytes] = {};

void ReportWriteError(const char* label) {
  const std::string line = std::string("error writing ") + label + ": " + std::strerror(errno);
  win::PrintLine(line.c_str());
}

}  // namespace

UdfDescriptorWriter::UdfDescriptorWriter() = default;

UdfDescriptorWriter::~UdfDescriptorWriter() {
  if (imageFile != nullptr) std::fclose(imageFile);
}

std::int32_t UdfDescriptorWriter::PercentOf(std::uint32_t sector) const {
  if (totalSectors <= 0) return 0;
  return static_cast<std::int32_t>(std::uint64_t{sector} * 98 / static_cast<std::uint32_t>(totalSectors));
}

bool UdfDescriptorWriter::ReportProgress(std::uint32_t sector) {
  return progress == nullptr || progress(PercentOf(sector), progressMode, progressText);
}

bool UdfDescriptorWriter::WriteSectors(std::uint32_t sector, const std::uint8_t* data, int count,
                                       const char* label) {
  if (!ReportProgress(sector)) return false;  // the owner stops: not an error to report
  if (imageFile == nullptr || count < 0) {
    errno = EBADF;
    ReportWriteError(label);
    return false;
  }
  const std::uint64_t offset = std::uint64_t{sector} * kSectorBytes;
  if (offset > static_cast<std::uint64_t>(LONG_MAX)) {
    errno = EFBIG;
    ReportWriteError(label);
    return false;
  }
  // Consecutive runs need no seek, so the file's buffer is not flushed between them.
  if (std::ftell(imageFile) != static_cast<long>(offset) && std::fseek(imageFile, static_cast<long>(offset), SEEK_SET) != 0) {
    ReportWriteError(label);
    return false;
  }
  const std::size_t length = static_cast<std::size_t>(count) * kSectorBytes;
  if (std::fwrite(data, 1, length, imageFile) != length) {
    ReportWriteError(label);
    return false;
  }
  return true;
}

bool UdfDescriptorWriter::WriteDescriptor(std::int32_t sector, const std::uint8_t* data, int length,
                                          const char* label) {
  progressMode = kProgressImage;
  const int whole = length / static_cast<int>(kSectorBytes);
  const int rest = length % static_cast<int>(kSectorBytes);
  if (whole > 0 && !WriteSectors(static_cast<std::uint32_t>(sector), data, whole, label)) return false;
  if (rest == 0) return true;
  std::uint8_t last[kSectorBytes] = {};
  std::memcpy(last, data + static_cast<std::size_t>(whole) * kSectorBytes, static_cast<std::size_t>(rest));
  return WriteSectors(static_cast<std::uint32_t>(sector + whole), last, 1, label);
}

bool UdfDescriptorWriter::ZeroSectors(std::int32_t first, std::int32_t end) {
  for (std::int32_t sector = first; sector < end; sector += kZeroRunSectors) {
    const int count = end - sector < kZeroRunSectors ? end - sector : kZeroRunSectors;
    if (!WriteSectors(static_cast<std::uint32_t>(sector), kZeroRun, count, "zero")) return false;
  }
  return true;
}

bool UdfDescriptorWriter::WriteSectorsToDrive(std::uint32_t sector, const std::uint8_t* data, int count,
                                              const char* label) {
  static_cast<void>(label);
  if (!ReportProgress(sector)) return false;  // the owner stops: nothing more goes to the recorder
  win::PrintLine(std::to_string(sector).c_str());
  if (driveOutput == nullptr || count <= 0) return false;
  return driveOutput(driveOutputContext, sector, data, static_cast<std::uint32_t>(count));
}

}  // namespace qm
