// The command line of qmburn: its commands, their options and their help texts.
#ifndef QM_CLI_OPTIONS_H
#define QM_CLI_OPTIONS_H

#include <optional>
#include <string>
#include <vector>

namespace qm::cli {

enum class Command { Help, Drives, Media, Vcd, Erase, Dvd, Version };

struct Options {
  Command command = Command::Help;
  std::string helpTopic;       // for `help COMMAND` / `COMMAND --help`
  std::optional<char> drive;   // --drive L
  std::string image;           // --image OUT.cue
  std::string media;           // --media, a blank of vdrive/media_names.h ("": the earlier disc's)
  unsigned speed = 0;          // --speed N (0: the drive's fastest)
  bool test = false;           // --test
  bool keepOpen = false;       // --keep-open
  bool burnFree = true;        // --no-burnfree clears it
  bool full = false;           // --full
  bool quiet = false;          // --quiet
  bool verify = false;         // --verify
  bool svcd = false;           // vcd --svcd: conversions make a Super Video-CD
  std::string standard;        // vcd --standard pal|ntsc ("": each source's frame rate decides)
  std::string outputStream;    // vcd --output-stream DIR: the converted streams are kept there
  bool convert = false;        // vcd --convert: packed streams off the standard are converted too
  bool asIs = false;           // vcd --as-is: packed streams are recorded as they are, unremarked
  std::string label;           // dvd --label L
  std::string copy;            // dvd --copy PATH
  bool noRecord = false;       // dvd --no-record
  std::vector<double> chapters;  // dvd --chapters 0:00,12:30,...: each title's chapters' starts (s)
  std::string authorOnly;      // dvd --author-only DIR: only DIR/VIDEO_TS is written
  std::vector<std::string> files;
};

// Parses argv; on bad usage returns nullopt and puts the reason in `error`.
std::optional<Options> ParseOptions(int argc, char** argv, std::string* error);

// Whether the image's name ends in `extension` (".cue", ".iso"), in any case.
bool ImageHasExtension(const std::string& image, const char* extension);

// The help text of a command ("" for the overview).
std::string HelpText(const std::string& topic);

// The options of `qmburn dvd` (dvd_options.cpp). ApplyDvdOption sets `handled` for the
// options it takes itself, and then returns false on a bad value.
bool DvdAccepts(const std::string& option);
bool ApplyDvdOption(const std::string& option, const std::string& value, Options* options, std::string* error,
                    bool* handled);
bool CheckDvdOptions(const Options& options, std::string* error);
// "0:00,12:30,1:02:03.5" (seconds, M:SS or H:MM:SS each) as seconds, strictly ascending.
bool ParseChapterTimes(const std::string& text, std::vector<double>* seconds, std::string* error);
extern const char* const kDvdHelp;

}  // namespace qm::cli

#endif
