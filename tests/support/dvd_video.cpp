#include "tests/support/dvd_video.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/support/stack.h"

namespace qm::testing {

std::string MakeDvdVideo(double secondsPerTitle) {
  static std::map<double, std::string> made;
  static const ScratchFolder videos("dvd-video");
  if (auto found = made.find(secondsPerTitle); found != made.end()) return found->second;
  std::string folder = videos / ("t" + std::to_string(static_cast<int>(secondsPerTitle * 1000)));
  std::filesystem::create_directories(folder);
  std::string seconds = std::to_string(secondsPerTitle);
  int status = 0;
  for (int title = 1; title <= 2 && status == 0; ++title) {
    std::string frequency = std::to_string(440 * title);
    Shell("ffmpeg -v error -y -f lavfi -i testsrc=size=720x576:rate=25:duration=" + seconds +
              " -f lavfi -i sine=frequency=" + frequency + ":duration=" + seconds + " -target pal-dvd -b:v 2M " +
              folder + "/t" + std::to_string(title) + ".mpg",
          &status);
  }
  std::string xml = folder + "/dvd.xml";
  std::ofstream(xml) << "<dvdauthor dest=\"" << folder << "/out\">\n <vmgm />\n"
                     << " <titleset><titles><pgc><vob file=\"" << folder
                     << "/t1.mpg\" chapters=\"0,0:01\"/></pgc></titles></titleset>\n"
                     << " <titleset><titles><pgc><vob file=\"" << folder
                     << "/t2.mpg\"/></pgc></titles></titleset>\n</dvdauthor>\n";
  if (status == 0) Shell("VIDEO_FORMAT=PAL dvdauthor -x " + xml + " >/dev/null", &status);
  std::string videoTs = folder + "/out/VIDEO_TS";
  if (status != 0 || !std::filesystem::exists(videoTs + "/VIDEO_TS.IFO")) videoTs.clear();
  made[secondsPerTitle] = videoTs;
  return videoTs;
}

std::vector<std::pair<std::string, std::string>> DvdVideoEntries(const std::string& videoTs) {
  std::vector<std::pair<std::string, std::string>> entries = {{"AUDIO_TS\\", ""}, {"VIDEO_TS\\", ""}};
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(videoTs)) names.push_back(entry.path().filename());
  // DVD-Video order: per set its IFO, VOBs, BUP; the VMG first.
  auto key = [](const std::string& name) {
    std::string set = name.substr(0, name.find('.') - (name.rfind("VTS_", 0) == 0 ? 2 : 0));
    std::string extension = name.substr(name.find('.') + 1);
    int kind = extension == "IFO" ? 0 : extension == "VOB" ? 1 : 2;
    return std::make_tuple(set == "VIDEO_TS" ? std::string() : set, kind, name);
  };
  std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
  for (const std::string& name : names) entries.emplace_back("VIDEO_TS\\" + name, videoTs + "/" + name);
  return entries;
}

// A line reads "d---------   0    0    0   2048 Dec 20 2026 [    277 02]  NAME ".
std::map<std::string, std::pair<long, long>> IsoListing(const std::string& image) {
  std::map<std::string, std::pair<long, long>> entries;
  std::istringstream lines(Shell("isoinfo -l -i " + image));
  const std::string heading = "Directory listing of ";
  std::string directory;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(heading, 0) == 0) {
      directory = line.substr(heading.size());
      continue;
    }
    std::size_t open = line.find('['), close = line.find(']');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream fields(line.substr(0, open));
    std::string permissions, owner, group, links;
    long size = 0;
    fields >> permissions >> owner >> group >> links >> size;
    long extent = std::stol(line.substr(open + 1));
    std::string name = line.substr(close + 3);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name != "." && name != "..") entries[directory + name] = {extent, size};
  }
  return entries;
}

}  // namespace qm::testing
