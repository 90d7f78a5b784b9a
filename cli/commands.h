// The commands of qmburn. Each returns the process's exit status.
#ifndef QM_CLI_COMMANDS_H
#define QM_CLI_COMMANDS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/session.h"
#include "drives/drive_manager.h"

namespace qm::cli {

// The Video-CD figures the commands count with: a sector as recorded (ECMA-130), an MPEG
// pack (one Mode 2 Form 2 sector's data), the first track, and what each MPEG track adds
// around its packs (30 front and 45 rear margin sectors, 150 of gap).
constexpr std::uint32_t kRawBytes = 2352;
constexpr std::uint32_t kPackBytes = 2324;
constexpr std::uint32_t kFirstTrackSectors = 900;
constexpr std::uint32_t kTrackTailSectors = 225;

// The format of a line Say writes, checked when compiled: text with exactly one "%s" for each
// argument and no other conversion ("%%" for a percent sign).
template <std::size_t Arguments>
struct SayFormat {
  consteval SayFormat(const char* format) : text(format) {
    std::size_t conversions = 0;
    for (const char* c = format; *c != '\0'; ++c) {
      if (*c != '%') continue;
      if (*++c == '%') continue;
      if (*c != 's') throw "Say's formats take only %s";
      ++conversions;
    }
    if (conversions != Arguments) throw "Say's format needs one %s for each argument";
  }
  const char* text;
};

inline const char* SayText(const std::string& text) { return text.c_str(); }
inline const char* SayText(const char* text) { return text != nullptr ? text : ""; }

// Helpers the commands share: a line on standard error, the letters of the drives found,
// whether a real drive is there.
template <class... Texts>
void Say(SayFormat<sizeof...(Texts)> format, const Texts&... texts) {
  std::fprintf(stderr, format.text, SayText(texts)...);
}
// The drive to record with: the one --drive names, else the first of `letters`; 0 after
// saying that there is no such drive.
char ChosenDrive(const Options& options, const std::string& letters);
std::string Letters(DriveManagerInterface* drives);
// Whether another program holds the drive at the letter for recording, after saying so
// ("/dev/sr0 is busy: another program is using it", with the program where the system shows
// it).
bool SaidDriveBusy(char letter);
// After a failed recording onto the virtual recorder: its state saved, so that the disc
// describes what it holds, and what the disc's own files could not take, named.
void SayWhatTheVirtualDiscKept(Session& session);
bool RealDriveAttached();
// Optical drives in /dev (sr0, sr1, ...) that the package could not take, each as "PATH
// cannot be opened (reason)" (no permission, gone, busy); the package leaves them out.
std::vector<std::string> UnopenedDrives();
// With no drive attached, recording onto a virtual disc is what the user asked for only when
// the machine has no drive at all. False, after naming each drive left out and why.
bool NoDriveLeftOut();
// The end of a recording that succeeded: on a drive, says where it went; on the virtual
// recorder, detaches it and, unless it only simulated, exports the disc and says where the
// image (`written`) is. The exit status.
int EndRecording(Session& session, const Options& options, char letter, const char* recorded,
                 const std::function<vdrive::Result()>& exportDisc, const std::string& written);

int RunDrives(const Options& options);
int RunMedia(const Options& options);
int RunVcd(const Options& options);
int RunErase(const Options& options);
int RunDvd(const Options& options);  // dvd_command.cpp

}  // namespace qm::cli

#endif
