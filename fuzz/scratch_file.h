// A file of the fuzzer process's own, rewritten with each input, for targets whose code
// under test reads a path. Made exclusively in the temporary folder and removed at exit.
#ifndef QM_FUZZ_SCRATCH_FILE_H
#define QM_FUZZ_SCRATCH_FILE_H

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace qm::fuzz {

class ScratchFile {
 public:
  explicit ScratchFile(const char* suffix) {
    const char* folder = std::getenv("TMPDIR");
    path_ = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/qmfuzz-XXXXXX" + suffix;
    int fd = mkstemps(path_.data(), static_cast<int>(std::char_traits<char>::length(suffix)));
    if (fd < 0) std::abort();
    close(fd);
  }
  ~ScratchFile() { unlink(path_.c_str()); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  // Replaces the file's content with the input; false when the file cannot take it.
  bool Hold(const std::uint8_t* data, std::size_t size) const {
    std::FILE* file = std::fopen(path_.c_str(), "wb");
    if (file == nullptr) return false;
    bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
  }
  // Makes the file `size` bytes of zeros without writing them (a sparse file).
  bool HoldZeros(std::uint64_t size) const {
    int fd = open(path_.c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0) return false;
    bool sized = ftruncate(fd, static_cast<off_t>(size)) == 0;
    return close(fd) == 0 && sized;
  }
  const char* Path() const { return path_.c_str(); }

 private:
  std::string path_;
};

}  // namespace qm::fuzz

#endif
