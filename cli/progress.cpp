#include "cli/progress.h"

namespace qm::cli {
namespace {

constexpr double kBytesPerSpeedFactor = 176400.0;  // 1x: 75 sectors of 2352 bytes a second
constexpr int kBarWidth = 30;

std::string Clock(double seconds) {
  if (seconds < 0) return "--:--";
  long total = static_cast<long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  return text;
}

}  // namespace

ProgressDisplay::ProgressDisplay(std::FILE* out, Style style, std::uint64_t totalBytes)
    : out_(out), style_(style), totalBytes_(totalBytes), start_(std::chrono::steady_clock::now()) {}

const char* ProgressDisplay::StageName(int stage) {
  switch (stage) {
    case 2:
      return "waiting for the recorder";
    case 3:
      return "writing the first track";
    case 4:
      return "writing the MPEG tracks";
    case 5:
      return "closing the session";
    case kStageDvdImage:
      return "writing the image";
    case kStageDvdFiles:
      return "writing the files";
    case kStageReadBack:
      return "reading the disc back";
    default:
      return "working";
  }
}

namespace {

std::string Bar(int percent) {
  int filled = percent * kBarWidth / 100;
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kBarWidth - filled), '.');
  return bar;
}

// A file's name as the bar shows it: its last 24 characters at most.
std::string ShortName(const std::string& name) {
  constexpr std::size_t kLongest = 24;
  return name.size() <= kLongest ? name : "..." + name.substr(name.size() - (kLongest - 3));
}

}  // namespace

std::string ProgressDisplay::ConversionLine(int percent, const std::string& name, double speed, double secondsLeft) {
  char text[200];
  std::snprintf(text, sizeof text, "[%s] %3d%%  converting %-24s %5.1fx real time  %s left", Bar(percent).c_str(),
                percent, ShortName(name).c_str(), speed, Clock(secondsLeft).c_str());
  return text;
}

void ProgressDisplay::Converting(const std::string& name, double done, double total, double speed) {
  if (style_ == Style::None || total <= 0) return;
  int percent = static_cast<int>(done * 100 / total);
  percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
  if (style_ == Style::Lines) {
    if (percent != lastPercent_) Line(std::to_string(percent) + "% converting " + name);
    lastPercent_ = percent;
    return;
  }
  auto now = std::chrono::steady_clock::now();
  if (percent == lastPercent_ && now - lastDraw_ < std::chrono::milliseconds(200)) return;
  lastDraw_ = now;
  lastPercent_ = percent;
  const double left = speed > 0 ? (total - done) / speed : -1;
  std::fprintf(out_, "\r%s", ConversionLine(percent, name, speed, left).c_str());
  std::fflush(out_);
  drawn_ = true;
}

std::string ProgressDisplay::BarLine(int percent, int stage, double megabytes, double speedFactor,
                                     double secondsLeft) {
  char text[160];
  std::snprintf(text, sizeof text, "[%s] %3d%%  %-25s %7.1f MB  %5.1fx  %s left", Bar(percent).c_str(), percent,
                StageName(stage), megabytes, speedFactor, Clock(secondsLeft).c_str());
  return text;
}

void ProgressDisplay::Update(int percent, int stage) {
  if (style_ == Style::None) return;
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  if (style_ == Style::Lines) {
    if (percent != lastPercent_ || stage != lastStage_) Line(std::to_string(percent) + "% " + StageName(stage));
    lastPercent_ = percent;
    lastStage_ = stage;
    return;
  }
  auto now = std::chrono::steady_clock::now();
  if (percent == lastPercent_ && stage == lastStage_ && now - lastDraw_ < std::chrono::milliseconds(200)) return;
  lastDraw_ = now;
  lastPercent_ = percent;
  lastStage_ = stage;
  double seconds = std::chrono::duration<double>(now - start_).count();
  double bytes = static_cast<double>(totalBytes_) * percent / 100.0;
  double rate = seconds > 0 ? bytes / seconds : 0;
  double left = (rate > 0 && percent > 0) ? (static_cast<double>(totalBytes_) - bytes) / rate : -1;
  std::fprintf(out_, "\r%s", BarLine(percent, stage, bytes / 1e6, rate / kBytesPerSpeedFactor, left).c_str());
  std::fflush(out_);
  drawn_ = true;
}

// A pipe or a file holds what is written until its buffer fills: each line is sent on as it
// is made, so that what reads it sees the recording as it goes.
void ProgressDisplay::Line(const std::string& text) {
  std::fprintf(out_, "%s\n", text.c_str());
  std::fflush(out_);
}

void ProgressDisplay::Finish() {
  if (drawn_) std::fprintf(out_, "\n");
  drawn_ = false;
}

}  // namespace qm::cli
