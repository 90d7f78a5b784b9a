/*
 * Installs the build into a scratch prefix at the first request and runs the program from there,
 * so callers share one installation.
 */
#include "tests/support/installed.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/stack.h"

namespace qm::testing {

const std::string& InstalledPrefix() {
  // Lives as long as the test process.
  static std::unique_ptr<ScratchFolder> prefix;
  static const std::string path = [] {
    int status = 0;
    std::string output;
    prefix.reset(InstallBuild("prefix", &status, &output));
    if (status == 0) return prefix->Path();
    ADD_FAILURE() << output;
    return std::string();
  }();
  return path;
}

std::string RunInstalledQmburn(const std::string& folder, const std::string& arguments, int* status) {
  // Without LD_LIBRARY_PATH the program has to find its libraries through the installation itself.
  return Shell("cd " + folder + " && env -u LD_LIBRARY_PATH " + InstalledPrefix() + "/bin/qmburn " + arguments, status);
}

}  // namespace qm::testing
