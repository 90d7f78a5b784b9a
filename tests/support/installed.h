// qmburn installed into a prefix of its own, once per test process, and run from a folder.
#ifndef QM_TESTS_SUPPORT_INSTALLED_H
#define QM_TESTS_SUPPORT_INSTALLED_H

#include <string>

namespace qm::testing {

// The prefix holding bin/qmburn and lib/; installed from the build tree at the first call.
// Empty, with a test failure, when the installation fails.
const std::string& InstalledPrefix();

// Runs the installed qmburn with `arguments` in `folder`; its output, and the exit status in
// `status`.
std::string RunInstalledQmburn(const std::string& folder, const std::string& arguments, int* status);

}  // namespace qm::testing

#endif
