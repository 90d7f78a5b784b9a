#include "tests/support/installed.h"

#include <gtest/gtest.h>

#include "tests/support/stack.h"

namespace qm::testing {

const std::string& InstalledPrefix() {
  // Lives as long as the test process.
  static const ScratchFolder prefix("prefix");
  static const std::string path = [] {
    int status = 0;
    std::string output = Shell("cmake --install " + std::string(QM_BUILD_DIR) + " --prefix " + prefix.Path(), &status);
    if (status == 0) return prefix.Path();
    ADD_FAILURE() << output;
    return std::string();
  }();
  return path;
}

std::string RunInstalledQmburn(const std::string& folder, const std::string& arguments, int* status) {
  return Shell("cd " + folder + " && env -u LD_LIBRARY_PATH " + InstalledPrefix() + "/bin/qmburn " + arguments, status);
}

}  // namespace qm::testing
