// qmburn: records Video-CDs, Super Video-CDs and DVD-Videos, lists drives, shows and erases media.
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "cli/options.h"
#include "cli/session.h"

int main(int argc, char** argv) {
  using namespace qm::cli;
  std::string error;
  auto options = ParseOptions(argc, argv, &error);
  if (!options && argc < 2) {
    std::fputs(HelpText("").c_str(), stderr);
    return kExitUsage;
  }
  if (!options) {
    std::fprintf(stderr, "qmburn: %s\nRun 'qmburn --help' for the commands and their options.\n", error.c_str());
    return kExitUsage;
  }
  switch (options->command) {
    case Command::Help:
      std::fputs(HelpText(options->helpTopic).c_str(), stdout);
      return 0;
    case Command::Version:
      std::printf("qmburn %s\n", QMBURN_VERSION);
      return 0;
    case Command::Drives:
      return RunDrives(*options);
    case Command::Media:
      return RunMedia(*options);
    case Command::Vcd:
      return RunVcd(*options);
    case Command::Erase:
      return RunErase(*options);
    case Command::Dvd:
      return RunDvd(*options);
  }
  return kExitUsage;
}
