// A progress bar on stderr. It shows only when enabled (stderr is a terminal
// and -q was not given) and only once the work has taken a second.
#ifndef CTCONV_PROGRESS_H
#define CTCONV_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <string>

namespace ctconv {

class Progress {
 public:
  Progress(std::string label, std::int64_t total, bool enabled);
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

  std::string label_;
  std::int64_t total_;
  bool enabled_;
  bool shown_ = false;
  int drawnPercent_ = -1;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace ctconv

#endif
