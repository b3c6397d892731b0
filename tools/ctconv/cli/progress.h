// A progress bar on stderr. It shows only when enabled (stderr is a terminal
// and -q was not given) and only once the work has taken a second.
#ifndef CTCONV_PROGRESS_H
#define CTCONV_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <string>

namespace ctconv {

// What a batch's bar says after it: "K of N files", and once a file is done
// and time has passed, the files per second and the time left at that rate.
std::string FilesProgressText(std::int64_t done, std::int64_t total, double seconds);
// A duration for a person: "0.4 s", "12.5 s", "3 min 05 s", "2 h 01 min".
std::string DurationText(double seconds);

class Progress {
 public:
  enum class Unit { kPercent, kFiles };
  Progress(std::string label, std::int64_t total, bool enabled, Unit unit = Unit::kPercent);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress();

  // `done` of `total` units are complete.
  void Update(std::int64_t done);
  // Draws the full bar (when shown) and ends its line.
  void Finish();
  // Ends the bar's line without completing it, so that a message can follow.
  void Abandon();
  // Writes `line` (ending in a newline) to stderr above the bar, which is
  // drawn again below it.
  void Interject(const std::string& line);

  // Whether stderr is a terminal and -q was not given.
  static bool Wanted(bool quiet);

 private:
  void Draw(int percent);
  double Seconds() const;

  std::string label_;
  std::int64_t total_;
  bool enabled_;
  bool shown_ = false;
  int drawnPercent_ = -1;
  Unit unit_;
  std::int64_t done_ = 0;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace ctconv

#endif
