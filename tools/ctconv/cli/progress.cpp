/*
 * Keeps one line of stderr up to date by returning to its start and writing over it. Update
 * decides whether a redraw is due and Draw does it, setting shown_. Finish, Abandon and Interject
 * go by that flag, so work that ends before the first draw leaves no trace of a bar.
 */
#include "cli/progress.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>

namespace ctconv {
namespace {

// Holds back the first draw only; once the bar is shown, Update no longer looks at it.
constexpr auto kDelay = std::chrono::seconds(1);
constexpr int kBarWidth = 30;

}  // namespace

std::string DurationText(double seconds) {
  char text[48];
  if (seconds < 60) {
    std::snprintf(text, sizeof text, "%.1f s", seconds);
  } else if (seconds < 3600) {
    // Rounded before it is split, so the seconds part cannot read 60: 119.6 becomes 120, "2 min 00
    // s".
    const auto whole = static_cast<long long>(seconds + 0.5);
    std::snprintf(text, sizeof text, "%lld min %02lld s", whole / 60, whole % 60);
  } else {
    const auto minutes = static_cast<long long>(seconds / 60 + 0.5);
    std::snprintf(text, sizeof text, "%lld h %02lld min", minutes / 60, minutes % 60);
  }
  return text;
}

std::string FilesProgressText(std::int64_t done, std::int64_t total, double seconds) {
  std::string text = std::to_string(done) + " of " + std::to_string(total) + " files";
  // Also keeps the rate above zero for the division that gives the time left.
  if (done <= 0 || seconds <= 0) return text;
  const double rate = static_cast<double>(done) / seconds;
  char figure[32];
  std::snprintf(figure, sizeof figure, rate < 10 ? "%.2f" : "%.0f", rate);
  text += std::string(", ") + figure + " files/s";
  // With 10 of 40 files done in 5 seconds the rate is 2.00, and the remaining 30 give "15.0 s
  // left".
  if (done < total) text += ", " + DurationText(static_cast<double>(total - done) / rate) + " left";
  return text;
}

// A total of zero or less disables the bar, which keeps Update from dividing by zero.
Progress::Progress(std::string label, std::int64_t total, bool enabled, Unit unit)
    : label_(std::move(label)),
      total_(total),
      enabled_(enabled && total > 0),
      unit_(unit),
      start_(std::chrono::steady_clock::now()) {}

double Progress::Seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

Progress::~Progress() { Abandon(); }

bool Progress::Wanted(bool quiet) { return !quiet && isatty(STDERR_FILENO) == 1; }

void Progress::Update(std::int64_t done) {
  if (!enabled_) return;
  const int percent = static_cast<int>(done * 100 / total_);
  // Files redraw with every file, for the counts, the rate and the time left.
  const bool changed = unit_ == Unit::kFiles ? done != done_ : percent != drawnPercent_;
  // Stored after the comparison that needs the old count, but before the early returns, so a later
  // redraw by Interject shows the newest count.
  done_ = done;
  if (!changed) return;
  // drawnPercent_ is still -1 here, so in percent mode the first Update after the delay draws
  // whatever its percentage.
  if (!shown_ && std::chrono::steady_clock::now() - start_ < kDelay) return;
  Draw(percent);
}

void Progress::Finish() {
  if (!shown_) return;
  done_ = total_;
  Draw(100);
  std::fputc('\n', stderr);
  // Cleared so that the destructor's call of Abandon does not end the line a second time.
  shown_ = false;
}

void Progress::Abandon() {
  if (!shown_) return;
  std::fputc('\n', stderr);
  shown_ = false;
}

void Progress::Interject(const std::string& line) {
  if (shown_) std::fputs("\r\033[K", stderr);  // back to the start, the bar erased
  std::fputs(line.c_str(), stderr);
  if (shown_) Draw(drawnPercent_);
}

void Progress::Draw(int percent) {
  // Needs a percent from 0 to 100, or one of the two repeat counts below turns negative. 50 gives
  // 15 of the 30 cells.
  const int filled = percent * kBarWidth / 100;
  const std::string bar = std::string(static_cast<std::size_t>(filled), '#') +
                          std::string(static_cast<std::size_t>(kBarWidth - filled), '.');
  if (unit_ == Unit::kFiles) {
    // Erased to the end of the line: the text after the bar may get shorter.
    std::fprintf(stderr, "\r%s [%s] %s\033[K", label_.c_str(), bar.c_str(),
                 FilesProgressText(done_, total_, Seconds()).c_str());
  } else {
    std::fprintf(stderr, "\r%s [%s] %3d%%", label_.c_str(), bar.c_str(), percent);
  }
  std::fflush(stderr);
  shown_ = true;
  drawnPercent_ = percent;
}

}  // namespace ctconv
