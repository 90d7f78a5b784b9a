// Progress of a recording as a person sees it: a bar on a terminal, plain lines otherwise.
#ifndef QM_CLI_PROGRESS_H
#define QM_CLI_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace qm::cli {

// The stages of a DVD recording, after the CD job's 2 to 5, and the read-back of either.
constexpr int kStageDvdImage = 6;
constexpr int kStageDvdFiles = 7;
constexpr int kStageReadBack = 8;

class ProgressDisplay {
 public:
  enum class Style { Bar, Lines, None };

  // `totalBytes`: what the whole recording writes, for the MB and speed figures.
  ProgressDisplay(std::FILE* out, Style style, std::uint64_t totalBytes);

  // One report of the recording job: percent and stage.
  void Update(int percent, int stage);
  // One report of a conversion: of the stream made from `name`, `done` seconds of `total`,
  // made at `speed` times real time.
  void Converting(const std::string& name, double done, double total, double speed);
  // Ends the bar's line.
  void Finish();

  static const char* StageName(int stage);
  // The bar's text for the given state, without the carriage return.
  static std::string BarLine(int percent, int stage, double megabytes, double speedFactor, double secondsLeft);
  // The bar's text while `name` is converted.
  static std::string ConversionLine(int percent, const std::string& name, double speed, double secondsLeft);

 private:
  void Line(const std::string& text);

  std::FILE* out_;
  Style style_;
  std::uint64_t totalBytes_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_{};
  int lastPercent_ = -1;
  int lastStage_ = -1;
  bool drawn_ = false;
};

}  // namespace qm::cli

#endif
