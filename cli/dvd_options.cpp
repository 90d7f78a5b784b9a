// The options and help of `qmburn dvd`.
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "cli/options.h"
#include "vdrive/media_names.h"

namespace qm::cli {

const char* const kDvdHelp =
    "usage: qmburn dvd [--drive L | --image OUT.iso [--media dvd-r|dvd-rw|dvd-rw-ro|dvd+r|dvd+rw]]\n"
    "                  [--label L] [--copy PATH] [--no-record] [--test] [--keep-open] [--verify]\n"
    "                  [--quiet] FOLDER\n"
    "       qmburn dvd [--drive L | --image OUT.iso [--media TYPE]] [--label L] [--test] [--verify]\n"
    "                  [--standard pal|ntsc] [--chapters TIMES] [--author-only DIR] [--quiet] FILE...\n"
    "\n"
    "Records a DVD-Video from a VIDEO_TS folder (FOLDER is the VIDEO_TS folder itself or the\n"
    "folder that holds it), as a UDF 1.02 file system bridged with ISO 9660. The files are\n"
    "placed where their IFOs say, so that players find every title set; a folder made by\n"
    "'dvdauthor' (from 'ffmpeg -target pal-dvd' or ntsc-dvd streams) records as it is.\n"
    "\n"
    "Or from video files of any kind FFmpeg reads: each becomes a title, converted to MPEG-2\n"
    "(720x576 at 25 fps, or 720x480 at 29.97) shown 4:3 or 16:9 as the picture is nearer, with\n"
    "its first sound track as AC-3, at the bit rate that makes all the titles fit the disc;\n"
    "then authored into a VIDEO_TS folder in the run's own folder and recorded as above.\n"
    "Chapters: the file's own, else one every 5 minutes.\n"
    "\n"
    "  --standard S      pal or ntsc (default: the first file's frame rate decides: 25 or 50\n"
    "                    frames a second are PAL)\n"
    "  --chapters TIMES  the chapters of every title, as 0:00,12:30,1:02:03 (seconds, M:SS or\n"
    "                    H:MM:SS); a time past a title's end is left out\n"
    "  --author-only DIR write DIR/VIDEO_TS and stop (DIR is made if missing); nothing is\n"
    "                    recorded\n"
    "  --drive L         record with the drive at letter L\n"
    "  --image OUT.iso   record onto a virtual recorder with a blank disc and write OUT.iso\n"
    "                    (the name ends in .iso)\n"
    "  --media TYPE      the virtual disc: dvd-r, dvd-rw (a DVD-RW recorded sequentially, as\n"
    "                    a DVD-R), dvd-rw-ro (a DVD-RW in restricted overwrite), dvd+r or\n"
    "                    dvd+rw; default: the kind of the disc OUT.iso held before, else dvd-r\n"
    "  --label L         the volume label (at most 32 bytes; default: DVD_VIDEO, or the first\n"
    "                    file's name in capitals)\n"
    "  --copy PATH       also write the disc's metadata image (its UDF and ISO 9660\n"
    "                    structures, without the file data) to PATH, before recording\n"
    "  --no-record       only write the --copy image; no recorder is used\n"
    "  --test            simulate: the recorder goes through the motions, writes nothing;\n"
    "                    a DVD+R, DVD+RW or DVD-RW in restricted overwrite cannot simulate,\n"
    "                    so there everything is checked and nothing is sent that writes\n"
    "  --keep-open       leave a DVD+R open for another session (default: closed for players);\n"
    "                    refused for any other disc, which ends as it must\n"
    "  --verify          read the disc back and compare every sector with the metadata image\n"
    "                    and the files; the first difference is reported, the exit status is 3\n"
    "  --quiet           print no progress\n"
    "\n"
    "Ctrl-C stops the recording at the next sectors it writes.\n"
    "\n"
    "With no --drive and no recorder on the machine, the disc is recorded onto a virtual\n"
    "blank DVD-R and written as ./disc.iso.\n";

// The labels that every field of the disc can hold: 32 bytes of ISO 9660 volume identifier.
constexpr std::size_t kMaxLabelBytes = 32;

bool DvdAccepts(const std::string& option) {
  return option == "--drive" || option == "--image" || option == "--media" || option == "--label" ||
         option == "--copy" || option == "--no-record" || option == "--test" || option == "--keep-open" ||
         option == "--verify" || option == "--standard" || option == "--chapters" || option == "--author-only";
}

namespace {

// One time: seconds, M:SS or H:MM:SS, the last field with a fraction. False when it is none.
bool ParseTime(const std::string& text, double* seconds) {
  double total = 0;
  std::size_t fields = 0, at = 0;
  while (true) {
    const std::size_t colon = text.find(':', at);
    const std::string field = text.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
    const bool last = colon == std::string::npos;
    if (field.empty() || field.find_first_not_of(last ? "0123456789." : "0123456789") != std::string::npos) return false;
    char* end = nullptr;
    const double value = std::strtod(field.c_str(), &end);
    if (*end != '\0' || (fields > 0 && value >= 60)) return false;
    total = total * 60 + value;
    if (++fields > 3) return false;
    if (last) break;
    at = colon + 1;
  }
  *seconds = total;
  return true;
}

}  // namespace

bool ParseChapterTimes(const std::string& text, std::vector<double>* seconds, std::string* error) {
  seconds->clear();
  std::stringstream list(text);
  std::string item;
  while (std::getline(list, item, ',')) {
    double time = 0;
    if (!ParseTime(item, &time)) {
      *error = "--chapters takes times as 0:00,12:30,1:02:03 (seconds, M:SS or H:MM:SS), not '" + item + "'";
      return false;
    }
    if (!seconds->empty() && time <= seconds->back()) {
      *error = "--chapters: the times go up, each after the one before ('" + item + "' does not)";
      return false;
    }
    seconds->push_back(time);
  }
  if (seconds->empty() || text.back() == ',') {
    *error = "--chapters takes times as 0:00,12:30,1:02:03 (seconds, M:SS or H:MM:SS)";
    return false;
  }
  // The first chapter starts the title.
  if (seconds->front() > 0) seconds->insert(seconds->begin(), 0.0);
  return true;
}

bool ApplyDvdOption(const std::string& option, const std::string& value, Options* options, std::string* error,
                    bool* handled) {
  *handled = true;
  if (option == "--media") {
    if (!vdrive::BlankMediumNamed(value, vdrive::MediumFamily::Dvd)) {
      *error = vdrive::MediumRefusal(value, vdrive::MediumFamily::Dvd);
      return false;
    }
    options->media = value;
    return true;
  }
  if (option == "--label") {
    if (value.empty() || value.size() > kMaxLabelBytes) {
      *error = "--label takes a volume label of 1 to 32 bytes";
      return false;
    }
    options->label = value;
    return true;
  }
  if (option == "--copy") {
    if (value.empty()) {
      *error = "--copy takes the path of the image copy";
      return false;
    }
    options->copy = value;
    return true;
  }
  if (option == "--chapters") return ParseChapterTimes(value, &options->chapters, error);
  if (option == "--author-only") {
    if (value.empty()) {
      *error = "--author-only takes the folder to write VIDEO_TS into";
      return false;
    }
    options->authorOnly = value;
    return true;
  }
  if (option == "--no-record") {
    options->noRecord = true;
    return true;
  }
  *handled = false;
  return true;
}

bool CheckDvdOptions(const Options& options, std::string* error) {
  if (options.drive && !options.image.empty()) *error = "give either --drive or --image, not both";
  else if (!options.image.empty() && !ImageHasExtension(options.image, ".iso"))
    *error = "dvd --image takes an .iso name, not " + options.image + "; a Video-CD's image is a .cue";
  else if (options.files.empty())
    *error = "name one VIDEO_TS folder (or the folder that holds it), or the video files, to record";
  else if (options.noRecord && options.copy.empty()) *error = "--no-record needs --copy PATH: there is nothing else to do";
  else if (options.noRecord && (options.drive || !options.image.empty() || options.test || options.keepOpen))
    *error = "--no-record uses no recorder: give no --drive, --image, --test or --keep-open";
  else if (!options.authorOnly.empty() && (options.drive || !options.image.empty() || options.test ||
                                           options.keepOpen || options.verify || !options.copy.empty() ||
                                           options.noRecord))
    *error = "--author-only writes only the VIDEO_TS folder: give no --drive, --image, --copy, --no-record, --test, "
             "--keep-open or --verify";
  return error->empty();
}

}  // namespace qm::cli
