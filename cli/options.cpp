#include "cli/options.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>

#include "vdrive/media_names.h"

namespace qm::cli {
namespace {

const char* const kOverview =
    "usage: qmburn COMMAND [OPTIONS]\n"
    "\n"
    "Records Video-CDs, Super Video-CDs and DVD-Videos through MMC recorders.\n"
    "\n"
    "commands:\n"
    "  drives   list the optical drives and what they can do\n"
    "  media    show the medium in a drive\n"
    "  vcd      record a Video-CD or a Super Video-CD from MPEG files\n"
    "  dvd      record a DVD-Video from a VIDEO_TS folder\n"
    "  erase    erase a rewritable disc\n"
    "  help     show the help of a command\n"
    "\n"
    "  --version  print the version of qmburn\n"
    "\n"
    "Run 'qmburn COMMAND --help' for the options of a command. With no recorder on the\n"
    "machine, 'qmburn vcd' and 'qmburn dvd' record onto a virtual recorder and write a disc image.\n";

const char* const kDrivesHelp =
    "usage: qmburn drives [--quiet]\n"
    "\n"
    "Lists every drive: letter, device, vendor and product, what it reads and writes, its\n"
    "speeds, its buffer and the loaded medium.\n";

const char* const kMediaHelp =
    "usage: qmburn media [--drive L | --image DISC.cue]\n"
    "\n"
    "Shows the medium: its type, whether it is blank, appendable or complete, the next\n"
    "writable address, the free space, and its sessions and tracks.\n"
    "\n"
    "  --drive L         the drive letter (default: the first recorder)\n"
    "  --image DISC.cue  a disc recorded earlier onto the virtual recorder\n";

const char* const kVcdHelp =
    "usage: qmburn vcd [--drive L | --image OUT.cue [--media cd-r|cd-rw]] [--speed N]\n"
    "                  [--test] [--keep-open] [--no-burnfree] [--verify] [--quiet]\n"
    "                  [--svcd] [--standard pal|ntsc] [--output-stream DIR]\n"
    "                  [--convert | --as-is] FILE...\n"
    "\n"
    "Records a Video-CD (MPEG-1) or a Super Video-CD (MPEG-2). A program stream multiplexed\n"
    "in 2324-byte packs, as 'ffmpeg -target pal-vcd' (or ntsc-vcd) and 'ffmpeg -target\n"
    "pal-svcd' (or ntsc-svcd) make them, is recorded as it is; the first such file decides\n"
    "the kind of disc. Any other video FFmpeg reads (MP4, MKV, AVI, MOV, ...) is converted\n"
    "first into the standard's stream: 352x288 at 25 fps (PAL) or 352x240 at 29.97 fps (NTSC)\n"
    "MPEG-1 at 1,150 kbit/s, or 480x576 / 480x480 MPEG-2 for a Super Video-CD, with 44.1 kHz\n"
    "stereo MPEG-1 Layer II audio. The picture keeps its shape (black bars, never\n"
    "stretched); a track under 4 seconds is padded to 4. Each conversion streams into the\n"
    "recording as it is made; with --verify, or a drive without underrun protection, all\n"
    "are made first, in a folder of the run's own, and removed at the end.\n"
    "\n"
    "  --drive L         record with the drive at letter L\n"
    "  --image OUT.cue   record onto a virtual recorder with a blank disc and write\n"
    "                    OUT.cue with its OUT.bin beside it (the name ends in .cue)\n"
    "  --media TYPE      the virtual disc: cd-r or cd-rw; default: the kind of the disc\n"
    "                    OUT.cue held before, else cd-r\n"
    "  --speed N         write speed factor (1x = 176 kB/s); default: the drive's fastest\n"
    "  --test            simulate: the recorder goes through the motions, writes nothing\n"
    "  --keep-open       leave the disc open for another session\n"
    "  --no-burnfree     do not use the recorder's buffer-underrun protection\n"
    "  --quiet           print no progress\n"
    "  --verify          read the disc back and compare every sector with its source;\n"
    "                    the first difference is reported and the exit status is 3\n"
    "  --svcd            convert into Super Video-CD (MPEG-2) streams\n"
    "  --standard STD    pal or ntsc for the conversions; default: each source's frame\n"
    "                    rate decides (25 or 50 fps: PAL, else NTSC)\n"
    "  --output-stream DIR  also keep each converted stream in DIR, as NAME.mpg (never\n"
    "                    over a file)\n"
    "  --convert         also convert the packed streams that are off the standard (their\n"
    "                    picture, frame rate, bit rates, audio or mux rate), are damaged, or\n"
    "                    make a track under 4 seconds\n"
    "  --as-is           record every packed stream as it is, without a warning\n"
    "\n"
    "A packed stream off the standard (a 640x480 picture, 23.976 fps, 48 kHz or MP3 audio,\n"
    "mono, a bit rate or mux rate above the standard's, 720x576 on a Super Video-CD), or one\n"
    "that makes a track under 4 seconds, is named in a warning before anything is written;\n"
    "standalone players may refuse such a disc. A packed stream with a damaged pack is\n"
    "refused, naming the byte where the damage starts, unless --convert is given.\n"
    "\n"
    "A disc holds at most 32 MPEG tracks, one a file, and as many minutes as the blank holds\n"
    "(80 for the virtual blank CD-R; 74 when the drive tells none). A 33rd file, files that\n"
    "play longer, a file FFmpeg cannot read or one without video are refused before anything\n"
    "is written.\n"
    "\n"
    "Ctrl-C stops a conversion, or the recording at the next sector it writes.\n"
    "\n"
    "With no --drive and no recorder on the machine, the disc is recorded onto a virtual\n"
    "blank CD-R and written as ./disc.cue and ./disc.bin.\n";

const char* const kEraseHelp =
    "usage: qmburn erase [--drive L | --image DISC.cue] [--full]\n"
    "\n"
    "Erases a rewritable disc (CD-RW, DVD-RW). Quick by default. A DVD+RW is formatted\n"
    "instead: a new one takes no recording before.\n"
    "\n"
    "  --drive L         the drive letter (default: the first recorder)\n"
    "  --image DISC.cue  a virtual disc recorded earlier\n"
    "  --full            blank the whole disc instead of only its table of contents\n";

const std::map<std::string, Command> kCommands = {
    {"help", Command::Help}, {"drives", Command::Drives}, {"media", Command::Media},
    {"vcd", Command::Vcd},   {"erase", Command::Erase}, {"dvd", Command::Dvd},
};

bool Fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

bool ParseDrive(const std::string& value, Options* options, std::string* error) {
  if (value.size() != 1 && !(value.size() == 2 && value[1] == ':'))
    return Fail(error, "--drive takes one letter, for example --drive E");
  char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
  if (letter < 'A' || letter > 'Z') return Fail(error, "--drive takes a letter from A to Z");
  options->drive = letter;
  return true;
}

bool ParseSpeed(const std::string& value, Options* options, std::string* error) {
  char* end = nullptr;
  unsigned long speed = std::strtoul(value.c_str(), &end, 10);
  if (value.empty() || *end != '\0' || speed == 0 || speed > 100)
    return Fail(error, "--speed takes a speed factor from 1 to 100, for example --speed 8");
  options->speed = static_cast<unsigned>(speed);
  return true;
}

// Which options each command takes.
bool Accepts(Command command, const std::string& option) {
  if (option == "--quiet" || option == "--help") return true;
  switch (command) {
    case Command::Drives:
      return false;
    case Command::Media:
      return option == "--drive" || option == "--image";
    case Command::Erase:
      return option == "--drive" || option == "--image" || option == "--full";
    case Command::Vcd:
      return option == "--drive" || option == "--image" || option == "--media" || option == "--speed" ||
             option == "--test" || option == "--keep-open" || option == "--no-burnfree" || option == "--verify" ||
             option == "--svcd" || option == "--standard" || option == "--output-stream" ||
             option == "--convert" || option == "--as-is";
    case Command::Dvd:
      return DvdAccepts(option);
    case Command::Help:
    case Command::Version:
      return false;
  }
  return false;
}

bool TakesValue(const std::string& option) {
  return option == "--drive" || option == "--image" || option == "--media" || option == "--speed" ||
         option == "--label" || option == "--copy" || option == "--standard" || option == "--output-stream" ||
         option == "--chapters" || option == "--author-only";
}

bool Apply(const std::string& option, const std::string& value, Options* options, std::string* error) {
  if (bool handled = false; options->command == Command::Dvd) {
    bool applied = ApplyDvdOption(option, value, options, error, &handled);
    if (handled) return applied;
  }
  if (option == "--drive") return ParseDrive(value, options, error);
  if (option == "--speed") return ParseSpeed(value, options, error);
  if (option == "--image") {
    if (value.empty()) return Fail(error, "--image takes the path of a .cue file");
    options->image = value;
    return true;
  }
  if (option == "--media") {
    if (!vdrive::BlankMediumNamed(value, vdrive::MediumFamily::Cd))
      return Fail(error, vdrive::MediumRefusal(value, vdrive::MediumFamily::Cd));
    options->media = value;
    return true;
  }
  if (option == "--standard") {
    if (value != "pal" && value != "ntsc") return Fail(error, "--standard takes pal or ntsc");
    options->standard = value;
    return true;
  }
  if (option == "--output-stream") {
    if (value.empty()) return Fail(error, "--output-stream takes the folder to keep the converted streams in");
    options->outputStream = value;
    return true;
  }
  if (option == "--svcd") options->svcd = true;
  if (option == "--convert") options->convert = true;
  if (option == "--as-is") options->asIs = true;
  if (option == "--test") options->test = true;
  if (option == "--keep-open") options->keepOpen = true;
  if (option == "--no-burnfree") options->burnFree = false;
  if (option == "--full") options->full = true;
  if (option == "--quiet") options->quiet = true;
  if (option == "--verify") options->verify = true;
  return true;
}

}  // namespace

bool ImageHasExtension(const std::string& image, const char* extension) {
  const std::size_t length = std::strlen(extension);
  return image.size() > length && strcasecmp(image.c_str() + image.size() - length, extension) == 0;
}

namespace {

bool Check(const Options& options, std::string* error) {
  if (options.drive && !options.image.empty()) return Fail(error, "give either --drive or --image, not both");
  if (options.command == Command::Vcd && !options.image.empty() && !ImageHasExtension(options.image, ".cue"))
    return Fail(error, "vcd --image takes a .cue name (its .bin is written beside it), not " + options.image +
                           "; a DVD's image is an .iso");
  if (options.command == Command::Dvd) return CheckDvdOptions(options, error);
  if (options.convert && options.asIs)
    return Fail(error, "give either --convert or --as-is, not both: one converts the streams off the standard, "
                       "the other records them as they are");
  if (options.command == Command::Vcd && options.files.empty())
    return Fail(error, "name at least one MPEG file to record");
  if (options.command != Command::Vcd && !options.files.empty())
    return Fail(error, "unexpected argument '" + options.files[0] + "'");
  return true;
}

}  // namespace

std::optional<Options> ParseOptions(int argc, char** argv, std::string* error) {
  Options options;
  if (argc < 2) {
    *error = "name a command: drives, media, vcd, dvd, erase or help";
    return std::nullopt;
  }
  std::string first = argv[1];
  if (first == "--help" || first == "-h") return options;
  if (first == "--version") {
    if (argc > 2) {
      *error = "--version takes nothing after it";
      return std::nullopt;
    }
    options.command = Command::Version;
    return options;
  }
  auto command = kCommands.find(first);
  if (command == kCommands.end()) {
    *error = "unknown command '" + first + "'; the commands are drives, media, vcd, dvd, erase";
    return std::nullopt;
  }
  options.command = command->second;
  if (options.command == Command::Help) {
    if (argc > 3) {
      *error = "help takes one command at most";
      return std::nullopt;
    }
    if (argc > 2) options.helpTopic = argv[2];
    if (!options.helpTopic.empty() && !kCommands.count(options.helpTopic)) {
      *error = "no help for '" + options.helpTopic + "'";
      return std::nullopt;
    }
    return options;
  }
  bool onlyFiles = false;
  for (int i = 2; i < argc; ++i) {
    std::string word = argv[i];
    if (onlyFiles || word.size() < 2 || word[0] != '-') {
      options.files.push_back(word);
      continue;
    }
    if (word == "--") {
      onlyFiles = true;
      continue;
    }
    std::string value;
    std::size_t equals = word.find('=');
    if (equals != std::string::npos) {
      value = word.substr(equals + 1);
      word = word.substr(0, equals);
    }
    if (!Accepts(options.command, word)) {
      *error = "'" + first + "' has no option " + word;
      return std::nullopt;
    }
    if (!TakesValue(word) && equals != std::string::npos) {
      *error = word + " takes no value; give " + word + " alone";
      return std::nullopt;
    }
    if (word == "--help") {
      options.helpTopic = first;
      options.command = Command::Help;
      return options;
    }
    if (TakesValue(word) && equals == std::string::npos) {
      if (i + 1 >= argc) {
        *error = word + " needs a value";
        return std::nullopt;
      }
      value = argv[++i];
    }
    if (!Apply(word, value, &options, error)) return std::nullopt;
  }
  if (!Check(options, error)) return std::nullopt;
  return options;
}

std::string HelpText(const std::string& topic) {
  if (topic == "drives") return kDrivesHelp;
  if (topic == "media") return kMediaHelp;
  if (topic == "vcd") return kVcdHelp;
  if (topic == "erase") return kEraseHelp;
  if (topic == "dvd") return kDvdHelp;
  return kOverview;
}

}  // namespace qm::cli
