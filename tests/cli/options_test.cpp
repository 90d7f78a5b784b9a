// The command line's parsing and its progress bar.
#include <gtest/gtest.h>

#include <vector>

#include "cli/options.h"
#include "cli/progress.h"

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

TEST(QmburnOptions, BadValuesAreRefused) {
  for (std::vector<const char*> words : std::vector<std::vector<const char*>>{
           {"vcd", "--drive", "EE", "a.mpg"}, {"vcd", "--drive", "1", "a.mpg"}, {"vcd", "--speed", "0", "a.mpg"},
           {"vcd", "--speed"}, {"erase", "--speed", "4"}, {"media", "a.mpg"}, {"help", "burn"}}) {
    std::string error;
    EXPECT_FALSE(Parse(words, &error)) << words[0] << " " << words[1];
    EXPECT_FALSE(error.empty());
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
