/*
 * Builds small DVD-Video folders by running ffmpeg, spumux and dvdauthor through Shell, and checks
 * disc images recorded from such folders. Both MakeDvdVideo overloads work in a scratch folder,
 * write a dvdauthor description and cache the resulting VIDEO_TS path in a static map, where an
 * empty path stands for a failure. The recipe overload passes one status through its steps, so
 * that after the first failure the remaining tools are skipped. For an image, IsoListing turns
 * isoinfo's output into extents and sizes, and IfoAddressFaults compares these with the addresses
 * stored inside the IFO files.
 */
#include "tests/support/dvd_video.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "package/bytes.h"
#include "tests/support/stack.h"

namespace qm::testing {

// The duration is the cache key, so a second call with the same value returns the earlier path
// without running a tool. A failed build is cached as an empty path too and isn't tried again in
// this process.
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
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before dvdauthor reads it.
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

namespace {

constexpr long kSector = 2048;
// Indexed modulo 8, the number of entries, so a recipe with more streams than languages starts
// over at en.
const char* const kLanguages[] = {"en", "fr", "de", "es", "it", "nl", "sv", "ja"};

struct VideoFormat {
  const char* size;
  const char* rate;
  const char* target;
  const char* name;  // dvdauthor's VIDEO_FORMAT
};

VideoFormat FormatOf(const DvdVideoRecipe& recipe) {
  return recipe.ntsc ? VideoFormat{"720x480", "30000/1001", "ntsc-dvd", "NTSC"}
                     : VideoFormat{"720x576", "25", "pal-dvd", "PAL"};
}

// Runs `command` unless an earlier step failed; a failure is told on standard error, with
// what the tool said.
void Run(const std::string& command, int* status) {
  // Leaving status untouched here keeps the exit code of the first failure to the end of the
  // chain.
  if (*status != 0) return;
  std::string output = Shell(command, status);
  if (*status != 0) std::fprintf(stderr, "failed (%d): %s\n%s\n", *status, command.c_str(), output.c_str());
}

// A frame-sized picture, transparent but for one box (the subpicture or the button).
std::string OverlayPicture(const std::string& folder, const VideoFormat& format, const std::string& colour,
                           int* status) {
  std::string path = folder + "/" + colour + "-" + format.name + ".png";
  // The box covers x 100 to 300 and y 400 to 450, the same corners that MenuStream gives for its
  // button. Move one and the other has to follow, or the highlight no longer lies over the button.
  Run("ffmpeg -v error -y -f lavfi -i 'color=c=black@0.0:s=" + std::string(format.size) +
          ",format=rgba,drawbox=x=100:y=400:w=200:h=50:color=" + colour + ":t=fill' -frames:v 1 " + path,
      status);
  return path;
}

// `inputPath` with the spumux description `xml` muxed in as subpicture stream `stream`.
void MuxSubpicture(const std::string& inputPath, const std::string& xml, int stream, const std::string& outputPath,
                   int* status) {
  std::string description = outputPath + ".xml";
  std::ofstream(description) << "<subpictures><stream>" << xml << "</stream></subpictures>\n";
  // In a subshell, so that only the stream goes to the file and spumux's notices are told.
  Run("(spumux -s " + std::to_string(stream) + " " + description + " < " + inputPath + " > " + outputPath + ")",
      status);
}

// A one-second menu stream, silent, with one button over its picture.
std::string MenuStream(const std::string& folder, const VideoFormat& format, int* status) {
  std::string plain = folder + "/menu-plain.mpg", menu = folder + "/menu.mpg";
  Run("ffmpeg -v error -y -f lavfi -i testsrc=size=" + std::string(format.size) + ":rate=" + format.rate +
          ":duration=1 -f lavfi -i anullsrc=r=48000:cl=stereo -t 1 -target " + format.target + " -aspect 4:3 -b:v 1M " +
          plain,
      status);
  std::string button = OverlayPicture(folder, format, "white", status);
  std::string highlight = OverlayPicture(folder, format, "red", status);
  MuxSubpicture(plain,
                "<spu start=\"00:00:00.00\" image=\"" + button + "\" highlight=\"" + highlight + "\" select=\"" +
                    highlight +
                    "\" force=\"yes\"><button name=\"play\" x0=\"100\" y0=\"400\" x1=\"300\" y1=\"450\"/></spu>",
                0, menu, status);
  return menu;
}

// The title stream: a test pattern, one tone per audio stream, then each subpicture stream.
std::string TitleStream(const std::string& folder, const DvdVideoRecipe& recipe, const VideoFormat& format,
                        int* status) {
  std::string seconds = std::to_string(recipe.seconds);
  std::string inputs =
      "-f lavfi -i testsrc=size=" + std::string(format.size) + ":rate=" + format.rate + ":duration=" + seconds;
  std::string maps = " -map 0:v";
  // Input 0 is the video, so audio stream n is ffmpeg's input n. The tones step by 220 Hz: stream
  // 1 has 440 Hz, stream 2 has 660 Hz.
  for (int audio = 1; audio <= recipe.audioStreams; ++audio) {
    inputs += " -f lavfi -i sine=frequency=" + std::to_string(220 * (audio + 1)) + ":duration=" + seconds;
    maps += " -map " + std::to_string(audio) + ":a";
  }
  std::string path = folder + "/title-0.mpg";
  Run("ffmpeg -v error -y " + inputs + maps + " -target " + format.target + " -aspect 4:3 -b:v 2M " + path, status);
  std::string subpicture = OverlayPicture(folder, format, "white", status);
  char end[16];
  // The subpicture ends at nine tenths of the title, before the video does: 1.0 second gives 0.90.
  // The text fills the seconds field of the time, so the recipe's duration has to keep it below
  // 60.
  std::snprintf(end, sizeof end, "%.2f", recipe.seconds * 0.9);
  // Each pass adds one stream, reading title-N.mpg and writing the next number, since the shell
  // would empty the input if it were also the output. With two subtitle streams the result is
  // title-2.mpg, with none title-0.mpg.
  for (int stream = 0; stream < recipe.subtitleStreams; ++stream) {
    std::string next = folder + "/title-" + std::to_string(stream + 1) + ".mpg";
    MuxSubpicture(path,
                  "<spu start=\"00:00:00.00\" end=\"00:00:" + std::string(end) + "\" image=\"" + subpicture + "\"/>",
                  stream, next, status);
    path = next;
  }
  return path;
}

std::string MenusXml(const std::string& menu, const char* entry) {
  return "<menus><pgc entry=\"" + std::string(entry) + "\"><vob file=\"" + menu +
         "\"/><button name=\"play\">jump title 1;</button><post>jump title 1;</post></pgc></menus>";
}

std::string DvdauthorXml(const DvdVideoRecipe& recipe, const std::string& folder, const std::string& menu,
                         const std::string& title) {
  char half[16];
  // Start of the second chapter as minutes and seconds: a title of 1.0 second gives 0:00.50. Width
  // 5 keeps two digits before the point. The minute is fixed at 0, so half the duration has to
  // stay below 60 seconds.
  std::snprintf(half, sizeof half, "0:%05.2f", recipe.seconds / 2);
  std::ostringstream xml;
  xml << "<dvdauthor dest=\"" << folder << "/out\">\n <vmgm>" << (recipe.vmgMenu ? MenusXml(menu, "title") : "")
      << "</vmgm>\n";
  for (int set = 0; set < recipe.titleSets; ++set) {
    xml << " <titleset>" << (recipe.titleSetMenus ? MenusXml(menu, "root") : "") << "<titles>";
    for (int audio = 0; audio < recipe.audioStreams; ++audio)
      xml << "<audio lang=\"" << kLanguages[audio % 8] << "\"/>";
    for (int sub = 0; sub < recipe.subtitleStreams; ++sub)
      xml << "<subpicture lang=\"" << kLanguages[(sub + 2) % 8] << "\"/>";
    for (int t = 0; t < recipe.titlesPerSet; ++t)
      xml << "<pgc><vob file=\"" << title << "\" chapters=\"0," << half << "\"/></pgc>";
    xml << "</titles></titleset>\n";
  }
  xml << "</dvdauthor>\n";
  return xml.str();
}

// A navigation pack (the first pack of a VOBU) begins with a pack header of 14 bytes and the
// system header's start code (DVD-Video Part 3, 5.2.2).
bool IsNavigationPack(const std::vector<char>& vob, std::size_t sector) {
  static const char kSystemHeader[] = {0, 0, 1, static_cast<char>(0xBB)};
  return std::equal(kSystemHeader, kSystemHeader + 4, vob.begin() + static_cast<long>(sector) * kSector + 14);
}

// Cuts `prefix`1.VOB into `parts` files at the navigation packs nearest to equal shares.
bool CutTitleVobs(const std::string& prefix, int parts) {
  // The whole file is read before the loop because part 1 is written back under the same name.
  std::vector<char> vob = ReadFile(prefix + "1.VOB");
  std::size_t sectors = vob.size() / kSector, from = 0;
  for (int part = 1; part <= parts; ++part) {
    std::size_t to = sectors;
    if (part < parts) {
      // With 900 sectors and 3 parts the cuts are first tried at 300 and 600, then moved forward
      // to the next navigation pack, so that each later part begins with a whole VOBU.
      to = sectors * part / parts;
      while (to < sectors && !IsNavigationPack(vob, to)) ++to;
      if (to <= from || to >= sectors) return false;  // too few VOBUs for so many parts
    }
    std::ofstream(prefix + std::to_string(part) + ".VOB", std::ios::binary)
        .write(vob.data() + from * kSector, static_cast<std::streamsize>((to - from) * kSector));
    from = to;
  }
  return true;
}

}  // namespace

std::string MakeDvdVideo(const DvdVideoRecipe& recipe) {
  static std::map<std::string, std::string> made;
  static const ScratchFolder videos("dvd-recipes");
  if (auto found = made.find(recipe.name); found != made.end()) return found->second;
  std::string folder = videos / recipe.name;
  std::filesystem::create_directories(folder);
  VideoFormat format = FormatOf(recipe);
  int status = 0;
  // One menu stream serves the manager and the title sets. With neither menu it isn't made, and
  // the empty path stays out of the description because DvdauthorXml tests the same two flags.
  std::string menu = recipe.vmgMenu || recipe.titleSetMenus ? MenuStream(folder, format, &status) : "";
  std::string title = TitleStream(folder, recipe, format, &status);
  std::string xml = folder + "/dvd.xml";
  std::ofstream(xml) << DvdauthorXml(recipe, folder, menu, title);
  Run("VIDEO_FORMAT=" + std::string(format.name) + " dvdauthor -x " + xml, &status);
  std::string videoTs = folder + "/out/VIDEO_TS";
  // Cutting after dvdauthor leaves the IFOs valid: they address the title VOBs by sector from the
  // first part, and the parts hold the same sectors in the same order.
  for (int set = 1; set <= recipe.titleSets && status == 0 && recipe.titleVobParts > 1; ++set) {
    const std::string number = std::to_string(set);
    const std::string prefix = "/VTS_" + std::string(number.size() < 2 ? 1 : 0, '0') + number + "_";
    if (!CutTitleVobs(videoTs + prefix, recipe.titleVobParts)) status = 1;
  }
  if (status != 0 || !std::filesystem::exists(videoTs + "/VIDEO_TS.IFO")) videoTs.clear();
  made[recipe.name] = videoTs;
  return videoTs;
}

std::vector<std::pair<std::string, std::string>> DvdVideoEntries(const std::string& videoTs) {
  std::vector<std::pair<std::string, std::string>> entries = {{"AUDIO_TS\\", ""}, {"VIDEO_TS\\", ""}};
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(videoTs)) names.push_back(entry.path().filename());
  // DVD-Video order: per set its IFO, VOBs, BUP; the VMG first.
  auto key = [](const std::string& name) {
    // Dropping the two characters before the point groups a set's files: VTS_01_0.IFO and
    // VTS_01_1.VOB both give VTS_01. VIDEO_TS.IFO isn't shortened and gives VIDEO_TS.
    std::string set = name.substr(0, name.find('.') - (name.rfind("VTS_", 0) == 0 ? 2 : 0));
    std::string extension = name.substr(name.find('.') + 1);
    int kind = extension == "IFO" ? 0 : extension == "VOB" ? 1 : 2;
    // The empty string sorts before the set names, which puts the manager's files first. The full
    // name breaks ties, so VTS_01_0.VOB comes before VTS_01_1.VOB.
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
    // A heading names the directory of the lines after it, closing slash included, as in
    // /VIDEO_TS/, so a file name can be appended directly.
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
    // stol skips the leading blanks and stops at the next one: from "    277 02" it takes 277.
    long extent = std::stol(line.substr(open + 1));
    std::string name = line.substr(close + 3);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name != "." && name != "..") entries[directory + name] = {extent, size};
  }
  return entries;
}

std::string IfoAddressFaults(const std::string& image, const std::map<std::string, std::pair<long, long>>& listing) {
  std::ostringstream faults;
  auto entry = [&](const std::string& name) {
    auto found = listing.find("/VIDEO_TS/" + name);
    // A missing file has extent -1 and size 0; the callers below test for the negative extent.
    return found != listing.end() ? found->second : std::pair<long, long>(-1, 0);
  };
  auto expectAt = [&](const std::string& name, long sector, const std::string& because) {
    if (long at = entry(name).first; at != sector)
      faults << name << (at < 0 ? " is missing" : " lies at " + std::to_string(at)) << "; " << because << " puts it at "
             << sector << "\n";
  };
  auto ifo = [&](const std::string& name) {
    std::ifstream in(image, std::ios::binary);
    in.seekg(entry(name).first * kSector);
    // At least 256 bytes, so the fixed fields read below, the last of them at 0xC4, lie inside the
    // buffer even when the file is missing. The seek then fails and the bytes stay zero.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max(entry(name).second, 0x100L)));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (entry(name).first < 0 || !in) faults << name << " cannot be read\n";
    return bytes;
  };
  auto get32 = [](const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return at + 4 <= bytes.size() ? static_cast<long>(bytes::GetBe32(bytes.data(), at)) : -1L;
  };
  auto sectors = [&](const std::string& name) { return (entry(name).second + kSector - 1) / kSector; };
  // VMGI_MAT and VTSI_MAT: 0x0C last sector of the set, 0x1C last sector of the IFO, 0xC0 the
  // menu VOB; VTSI_MAT 0xC4 the title VOBs; VMGI_MAT 0xC4 the title search pointer table.
  auto expectSet = [&](const std::vector<std::uint8_t>& info, long start, const std::string& base) {
    // Zero means there is no menu VOB. The address counts from the first sector of the set, hence
    // the added start.
    if (long menu = get32(info, 0xC0); menu > 0)
      expectAt(base + ".VOB", start + menu, base + ".IFO's menu VOB address");
    // The backup is as long as the IFO and ends the set. If the set's last sector is 99 and the
    // IFO's is 5, both counted from start, the IFO takes 6 sectors and the backup fills 94 to 99.
    long backup = start + get32(info, 0x0C) - get32(info, 0x1C);
    expectAt(base + ".BUP", backup, base + ".IFO's last sectors");
    if (entry(base + ".BUP").first >= 0 && backup + sectors(base + ".BUP") - 1 != start + get32(info, 0x0C))
      faults << base << ".BUP does not end where " << base << ".IFO ends its set\n";
  };
  std::vector<std::uint8_t> vmg = ifo("VIDEO_TS.IFO");
  const long vmgStart = entry("VIDEO_TS.IFO").first;
  expectSet(vmg, vmgStart, "VIDEO_TS");
  const std::size_t table = static_cast<std::size_t>(get32(vmg, 0xC4)) * kSector;
  if (table + 8 > vmg.size()) return faults.str() + "VIDEO_TS.IFO has no title table\n";
  const std::uint32_t titles = bytes::GetBe16(vmg.data(), table);
  std::map<int, long> setStarts;
  // The table has 8 bytes of header, then 12 for each title, so table + 20 + 12 * title is the end
  // of the entry being read. A table cut short ends the loop before a read past the buffer.
  for (std::uint32_t title = 0; title < titles && table + 20 + 12 * title <= vmg.size(); ++title) {
    const std::uint8_t* pointer = vmg.data() + table + 8 + 12 * title;
    char ifoName[16];
    std::snprintf(ifoName, sizeof ifoName, "VTS_%02u_0.IFO", pointer[6]);
    expectAt(ifoName, vmgStart + static_cast<long>(bytes::GetBe32(pointer, 8)),
             "VIDEO_TS.IFO's title " + std::to_string(title + 1));
    setStarts[pointer[6]] = vmgStart + static_cast<long>(bytes::GetBe32(pointer, 8));
  }
  if (setStarts.size() != bytes::GetBe16(vmg.data(), 0x3E)) faults << "the titles do not name every title set\n";
  for (const auto& [set, start] : setStarts) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "VTS_%02d_", set);
    std::vector<std::uint8_t> vts = ifo(std::string(prefix) + "0.IFO");
    expectSet(vts, start, std::string(prefix) + "0");
    long at = start + get32(vts, 0xC4);
    // Part 1 is checked even when the listing lacks it, so that its absence is reported. Later
    // parts are optional, and the first gap ends the loop.
    for (int part = 1; part <= 9 && (part == 1 || entry(prefix + std::to_string(part) + ".VOB").first >= 0); ++part) {
      std::string name = prefix + std::to_string(part) + ".VOB";
      expectAt(name, at, part == 1 ? std::string(prefix) + "0.IFO's title VOB address" : "the part before it");
      at += sectors(name);
    }
  }
  return faults.str();
}

}  // namespace qm::testing
