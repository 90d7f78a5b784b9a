// The command line's parsing and its progress bar.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "cli/options.h"
#include "cli/progress.h"
#include "vdrive/media_names.h"

namespace {

using qm::cli::Command;
using qm::cli::ParseOptions;

std::optional<qm::cli::Options> Parse(std::vector<const char*> words, std::string* error) {
  words.insert(words.begin(), "qmburn");
  return ParseOptions(static_cast<int>(words.size()), const_cast<char**>(words.data()), error);
}

TEST(QmburnOptions, VcdTakesItsOptionsAndFiles) {
  std::string error;
  auto options = Parse({"vcd", "--drive", "e:", "--speed=8", "--test", "--keep-open", "--no-burnfree", "a.mpg",
                        "--", "--odd.mpg"},
                       &error);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->command, Command::Vcd);
  EXPECT_EQ(options->drive, 'E');
  EXPECT_EQ(options->speed, 8u);
  EXPECT_TRUE(options->test);
  EXPECT_TRUE(options->keepOpen);
  EXPECT_FALSE(options->burnFree);
  EXPECT_EQ(options->files, (std::vector<std::string>{"a.mpg", "--odd.mpg"}));
}

TEST(QmburnOptions, VcdTakesTheConversionsOptions) {
  std::string error;
  auto options = Parse({"vcd", "--svcd", "--standard", "ntsc", "--output-stream=kept", "a.mp4"}, &error);
  ASSERT_TRUE(options) << error;
  EXPECT_TRUE(options->svcd);
  EXPECT_EQ(options->standard, "ntsc");
  EXPECT_EQ(options->outputStream, "kept");
  for (std::vector<const char*> words : std::vector<std::vector<const char*>>{
           {"vcd", "--standard", "secam", "a.mp4"}, {"vcd", "--output-stream=", "a.mp4"}, {"dvd", "--svcd", "f"}}) {
    EXPECT_FALSE(Parse(words, &error)) << words[1];
  }
}

// dvd's conversion options: chapter times in seconds, M:SS or H:MM:SS, going up, the first
// chapter at the title's start; --author-only records nothing.
TEST(QmburnOptions, DvdTakesChapterTimesAndAuthorOnly) {
  std::string error;
  auto options = Parse({"dvd", "--standard", "pal", "--chapters", "0:00,12:30,1:02:03.5", "--author-only", "out",
                        "a.mp4", "b.mkv"},
                       &error);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->chapters, (std::vector<double>{0, 750, 3723.5}));
  EXPECT_EQ(options->authorOnly, "out");
  EXPECT_EQ(options->standard, "pal");
  EXPECT_EQ(options->files, (std::vector<std::string>{"a.mp4", "b.mkv"}));
  options = Parse({"dvd", "--chapters=90,5:00", "a.mp4"}, &error);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->chapters, (std::vector<double>{0, 90, 300}));
  struct Case {
    std::vector<const char*> words;
    const char* says;
  };
  const Case cases[] = {
      {{"dvd", "--chapters", "0:60", "a.mp4"}, "--chapters takes times"},
      {{"dvd", "--chapters", "1:2:3:4", "a.mp4"}, "--chapters takes times"},
      {{"dvd", "--chapters", "ten", "a.mp4"}, "--chapters takes times"},
      {{"dvd", "--chapters", "0,", "a.mp4"}, "--chapters takes times"},
      {{"dvd", "--chapters", "0,,5", "a.mp4"}, "--chapters takes times"},
      {{"dvd", "--chapters", "0,5:00,4:59", "a.mp4"}, "the times go up"},
      {{"dvd", "--author-only", "out", "--image", "o.iso", "a.mp4"}, "--author-only writes only the VIDEO_TS folder"},
      {{"dvd", "--author-only", "out", "--verify", "a.mp4"}, "--author-only writes only the VIDEO_TS folder"},
      {{"dvd", "--standard", "secam", "a.mp4"}, "--standard takes pal or ntsc"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(Parse(c.words, &error)) << c.words[2];
    EXPECT_NE(error.find(c.says), std::string::npos) << c.words[2] << ": " << error;
  }
}

TEST(QmburnOptions, BadValuesAreRefused) {
  for (std::vector<const char*> words : std::vector<std::vector<const char*>>{
           {"vcd", "--drive", "EE", "a.mpg"}, {"vcd", "--drive", "1", "a.mpg"}, {"vcd", "--speed", "0", "a.mpg"},
           {"vcd", "--speed"}, {"erase", "--speed", "4"}, {"media", "a.mpg"}, {"help", "burn"}}) {
    std::string error;
    EXPECT_FALSE(Parse(words, &error)) << words[0] << " " << words[1];
    EXPECT_FALSE(error.empty());
  }
}

// Every flag that takes no value refuses one, as getopt_long does: `--test=no` is no
// recording without --test. The image's extension says the road; no command is bad usage.
TEST(QmburnOptions, FlagsRefuseValuesAndEachRoadTakesItsOwnImage) {
  struct Case {
    std::vector<const char*> words;
    const char* says;
  };
  const Case cases[] = {
      {{"vcd", "--test=no", "a.mpg"}, "--test takes no value"},
      {{"vcd", "--verify=no", "a.mpg"}, "--verify takes no value"},
      {{"vcd", "--keep-open=false", "a.mpg"}, "--keep-open takes no value"},
      {{"vcd", "--no-burnfree=", "a.mpg"}, "--no-burnfree takes no value"},
      {{"vcd", "--quiet=1", "a.mpg"}, "--quiet takes no value"},
      {{"vcd", "--svcd=yes", "a.mpg"}, "--svcd takes no value"},
      {{"vcd", "--help=vcd"}, "--help takes no value"},
      {{"dvd", "--test=0", "f"}, "--test takes no value"},
      {{"dvd", "--verify=no", "f"}, "--verify takes no value"},
      {{"dvd", "--keep-open=false", "f"}, "--keep-open takes no value"},
      {{"dvd", "--no-record=no", "--copy", "c", "f"}, "--no-record takes no value"},
      {{"dvd", "--quiet=no", "f"}, "--quiet takes no value"},
      {{"erase", "--full=no"}, "--full takes no value"},
      {{"drives", "--quiet=no"}, "--quiet takes no value"},
      {{"media", "--quiet=no"}, "--quiet takes no value"},
      {{}, "name a command"},
      {{"--version", "vcd"}, "--version takes nothing after it"},
      {{"help", "vcd", "dvd"}, "help takes one command at most"},
      {{"vcd", "--image", "out.iso", "a.mpg"}, "vcd --image takes a .cue name"},
      {{"vcd", "--image=out.bin", "a.mpg"}, "vcd --image takes a .cue name"},
      {{"vcd", "--image", "out", "a.mpg"}, "vcd --image takes a .cue name"},
      {{"vcd", "--image", ".cue", "a.mpg"}, "vcd --image takes a .cue name"},
      {{"dvd", "--image", "out.cue", "f"}, "dvd --image takes an .iso name"},
      {{"dvd", "--image", "out.img", "f"}, "dvd --image takes an .iso name"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(Parse(c.words, &error)) << (c.words.empty() ? "" : c.words[0]) << " " << c.says;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
  std::string error;
  auto version = Parse({"--version"}, &error);
  ASSERT_TRUE(version) << error;
  EXPECT_EQ(version->command, Command::Version);
  for (std::vector<const char*> words : std::vector<std::vector<const char*>>{
           {"vcd", "--image", "Out.CUE", "a.mpg"}, {"dvd", "--image=dir/OUT.ISO", "f"}, {"media", "--image", "d.iso"}}) {
    EXPECT_TRUE(Parse(words, &error)) << error;
  }
}

std::string SourceFile(const std::string& relative) {
  std::ifstream in(std::string(QM_SOURCE_DIR) + "/" + relative);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One list of medium names serves both command lines: each road takes its family's blanks
// and no other name, and the help, the man pages and the README list exactly those blanks,
// in the list's order. A DVD-RW is sequential as dvd-rw and in restricted overwrite as
// dvd-rw-ro for qmburn as for qmvr; the retired name is refused with the one to give now.
TEST(QmburnOptions, EachRoadTakesTheBlanksOfTheOneListOfMediumNames) {
  using qm::vdrive::MediumFamily;
  struct Road {
    const char* command;
    const char* image;
    MediumFamily family;
  };
  const Road roads[] = {{"vcd", "out.cue", MediumFamily::Cd}, {"dvd", "out.iso", MediumFamily::Dvd}};
  const std::string qmburnPage = SourceFile("cli/qmburn.1"), qmvrPage = SourceFile("qmvr/qmvr.1");
  const std::string readme = SourceFile("README.md");
  std::string qmvrList, qmvrUsage;  // qmvr new takes every blank, of either family
  for (const Road& road : roads) {
    SCOPED_TRACE(road.command);
    std::string usage, synopsis;
    for (const qm::vdrive::NamedMedium& named : qm::vdrive::kNamedMedia) {
      std::string error;
      auto options = Parse({road.command, "--image", road.image, "--media", named.name, "f"}, &error);
      const bool taken = named.blank && named.family == road.family;
      EXPECT_EQ(options.has_value(), taken) << named.name << ": " << error;
      if (!taken) {
        EXPECT_NE(error.find("--media takes " + qm::vdrive::BlankMediaNames(road.family)), std::string::npos) << error;
        continue;
      }
      EXPECT_EQ(options->media, named.name);
      EXPECT_EQ(qm::vdrive::BlankMediumNamed(named.name, road.family), named.medium);
      usage += (usage.empty() ? "" : "|") + std::string(named.name);
      synopsis += (synopsis.empty() ? "" : "|") + std::string("\\fB") + named.name + "\\fR";
    }
    qmvrList += (qmvrList.empty() ? "" : "|") + synopsis;
    qmvrUsage += (qmvrUsage.empty() ? "" : "|") + usage;
    EXPECT_NE(qm::cli::HelpText(road.command).find("[--media " + usage + "]"), std::string::npos)
        << qm::cli::HelpText(road.command);
    EXPECT_NE(qmburnPage.find("\\fB\\-\\-media\\fR " + synopsis + "]"), std::string::npos) << synopsis;
    EXPECT_NE(qmburnPage.find(".BR \\-\\-media \" " + usage + "\""), std::string::npos) << usage;
    EXPECT_NE(readme.find("[--media " + usage + "]"), std::string::npos) << usage;
  }
  EXPECT_NE(readme.find("qmvr new --media " + qmvrUsage + " DISC"), std::string::npos) << qmvrUsage;
  EXPECT_NE(qmvrPage.find("\\fB\\-\\-media\\fR " + qmvrList + " \\fIDISC\\fR"), std::string::npos) << qmvrList;
  EXPECT_EQ(qm::vdrive::BlankMediumNamed("dvd-rw"), qm::vdrive::Medium::DvdMinusRwSequential);
  EXPECT_EQ(qm::vdrive::BlankMediumNamed("dvd-rw-ro"), qm::vdrive::Medium::DvdMinusRwRestrictedOverwrite);
  for (const qm::vdrive::RenamedMedium& renamed : qm::vdrive::kRenamedMedia) {
    std::string error;
    EXPECT_FALSE(Parse({"dvd", "--image", "out.iso", "--media", renamed.name, "f"}, &error));
    EXPECT_NE(error.find(std::string("--media ") + renamed.name + " is called " + renamed.now + " now"),
              std::string::npos)
        << error;
  }
}

TEST(QmburnProgress, TheBarShowsPercentStageMegabytesSpeedAndTimeLeft) {
  std::string line = qm::cli::ProgressDisplay::BarLine(50, 4, 123.4, 8.0, 75);
  EXPECT_EQ(line.substr(0, 32), "[###############...............]");
  EXPECT_NE(line.find(" 50%"), std::string::npos);
  EXPECT_NE(line.find("writing the MPEG tracks"), std::string::npos);
  EXPECT_NE(line.find("123.4 MB"), std::string::npos);
  EXPECT_NE(line.find("8.0x"), std::string::npos);
  EXPECT_NE(line.find("1:15 left"), std::string::npos);
}

TEST(QmburnProgress, TheConversionBarShowsPercentFileSpeedAndTimeLeft) {
  std::string line = qm::cli::ProgressDisplay::ConversionLine(40, "holiday.mp4", 3.5, 20);
  EXPECT_EQ(line.substr(0, 32), "[############..................]");
  EXPECT_NE(line.find(" 40%  converting holiday.mp4"), std::string::npos) << line;
  EXPECT_NE(line.find("3.5x real time"), std::string::npos) << line;
  EXPECT_NE(line.find("0:20 left"), std::string::npos) << line;
}

}  // namespace
