#include "io/input_limits.h"

#include <sys/stat.h>

#include <string>

namespace ctconv {

Error CheckPixelCount(std::uint64_t width, std::uint64_t height, const InputLimits& limits) {
  const std::optional<std::uint64_t> pixels = CheckedProduct(width, height);
  if (pixels && *pixels <= limits.maxPixels) return std::nullopt;
  return MakeFailure(Status::kTooLarge, "the image is " + std::to_string(width) + " x " +
                                            std::to_string(height) + " pixels, more than the " +
                                            std::to_string(limits.maxPixels) +
                                            " that --max-pixels allows");
}

std::uint64_t StandardInputLimit(const InputLimits& limits) {
  constexpr std::uint64_t kBytesPerPixel = 8;
  constexpr std::uint64_t kOverhead = std::uint64_t{64} << 20;
  const std::uint64_t pixels = CheckedProduct(limits.maxPixels, kBytesPerPixel).value_or(UINT64_MAX);
  return pixels > UINT64_MAX - kOverhead ? UINT64_MAX : pixels + kOverhead;
}

std::optional<std::uint64_t> OpenFileSize(std::FILE* file) {
  struct stat entry {};
  if (file == nullptr || fstat(fileno(file), &entry) != 0 || !S_ISREG(entry.st_mode) ||
      entry.st_size < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(entry.st_size);
}

bool CanHold(std::uint64_t fileBytes, std::uint64_t ratio, std::uint64_t decoded) {
  const std::optional<std::uint64_t> capacity = CheckedProduct(fileBytes, ratio);
  return !capacity || decoded <= *capacity;
}

std::optional<std::uint64_t> CheckedProduct(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
  return product;
}

}  // namespace ctconv
