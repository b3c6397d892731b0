#include "cli/progress.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>

namespace ctconv {
namespace {

constexpr auto kDelay = std::chrono::seconds(1);
constexpr int kBarWidth = 30;

}  // namespace

Progress::Progress(std::string label, std::int64_t total, bool enabled)
    : label_(std::move(label)),
      total_(total),
      enabled_(enabled && total > 0),
      start_(std::chrono::steady_clock::now()) {}

Progress::~Progress() { Abandon(); }

bool Progress::Wanted(bool quiet) { return !quiet && isatty(STDERR_FILENO) == 1; }

void Progress::Update(std::int64_t done) {
  if (!enabled_) return;
  const int percent = static_cast<int>(done * 100 / total_);
  if (percent == drawnPercent_) return;
  if (!shown_ && std::chrono::steady_clock::now() - start_ < kDelay) return;
  Draw(percent);
}

void Progress::Finish() {
  if (!shown_) return;
  Draw(100);
  std::fputc('\n', stderr);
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
  const int filled = percent * kBarWidth / 100;
  const std::string bar = std::string(static_cast<std::size_t>(filled), '#') +
                          std::string(static_cast<std::size_t>(kBarWidth - filled), '.');
  std::fprintf(stderr, "\r%s [%s] %3d%%", label_.c_str(), bar.c_str(), percent);
  std::fflush(stderr);
  shown_ = true;
  drawnPercent_ = percent;
}

}  // namespace ctconv
