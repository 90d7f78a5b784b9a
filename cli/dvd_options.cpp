// The options and help of `qmburn dvd`.
#include <string>

#include "cli/options.h"
#include "vdrive/media_names.h"

namespace qm::cli {

const char* const kDvdHelp =
    "usage: qmburn dvd [--drive L | --image OUT.iso [--media dvd-r|dvd-rw|dvd-rw-ro|dvd+r|dvd+rw]]\n"
    "                  [--label L] [--copy PATH] [--no-record] [--test] [--keep-open] [--verify]\n"
    "                  [--quiet] FOLDER\n"
    "\n"
    "Records a DVD-Video from a VIDEO_TS folder (FOLDER is the VIDEO_TS folder itself or the\n"
    "folder that holds it), as a UDF 1.02 file system bridged with ISO 9660. The files are\n"
    "placed where their IFOs say, so that players find every title set; a folder made by\n"
    "'dvdauthor' (from 'ffmpeg -target pal-dvd' or ntsc-dvd streams) records as it is.\n"
    "\n"
    "  --drive L         record with the drive at letter L\n"
    "  --image OUT.iso   record onto a virtual recorder with a blank disc and write OUT.iso\n"
    "                    (the name ends in .iso)\n"
    "  --media TYPE      the virtual disc: dvd-r, dvd-rw (a DVD-RW recorded sequentially, as\n"
    "                    a DVD-R), dvd-rw-ro (a DVD-RW in restricted overwrite), dvd+r or\n"
    "                    dvd+rw; default: the kind of the disc OUT.iso held before, else dvd-r\n"
    "  --label L         the volume label (at most 32 bytes; default: DVD_VIDEO)\n"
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
         option == "--verify";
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
  else if (options.files.size() != 1) *error = "name one VIDEO_TS folder (or the folder that holds it) to record";
  else if (options.noRecord && options.copy.empty()) *error = "--no-record needs --copy PATH: there is nothing else to do";
  else if (options.noRecord && (options.drive || !options.image.empty() || options.test || options.keepOpen))
    *error = "--no-record uses no recorder: give no --drive, --image, --test or --keep-open";
  return error->empty();
}

}  // namespace qm::cli
