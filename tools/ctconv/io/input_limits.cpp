/*
 * Computes the caps that keep an input from claiming more memory or scratch space than its size or
 * --max-pixels justifies, and words the failures for going over them. Products go through
 * CheckedProduct, which gives empty instead of wrapping round. An overflow therefore lifts a cap
 * to the largest 64-bit value, while an overflowing pixel count is refused.
 */
#include "io/input_limits.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>

namespace ctconv {

Error CheckPixelCount(std::uint64_t width, std::uint64_t height, const InputLimits& limits) {
  const std::optional<std::uint64_t> pixels = CheckedProduct(width, height);
  // An empty product means more than 64 bits of pixels, which is above whatever limit was set, so
  // it falls through to the failure.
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
  // The sum saturates as well: the comparison is made by subtracting from the maximum, since
  // adding first could wrap to a tiny limit.
  return pixels > UINT64_MAX - kOverhead ? UINT64_MAX : pixels + kOverhead;
}

std::uint64_t HeldImageLimit(std::uint64_t fileBytes) {
  constexpr std::uint64_t kFloor = std::uint64_t{40} << 20;
  constexpr std::uint64_t kPerFileByte = 40;
  // The two terms meet at a file of 1 MiB; below that the floor decides. A 2 MiB file may hold 80
  // MiB.
  return std::max(kFloor, CheckedProduct(fileBytes, kPerFileByte).value_or(UINT64_MAX));
}

Failure HeldImageFailure(const std::string& what, std::uint64_t bytes, std::uint64_t fileBytes) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  // The size is rounded up and the limit down, so one byte over 40 MiB reads as 41 against 40 and
  // not as 40 against 40.
  return MakeFailure(Status::kTooLarge, what + " takes " + std::to_string((bytes + kMiB - 1) / kMiB) +
                                            " MiB decoded, more than the " +
                                            std::to_string(HeldImageLimit(fileBytes) / kMiB) +
                                            " MiB ctconv holds for a file of " +
                                            std::to_string(fileBytes) + " bytes");
}

std::uint64_t RowLimit(std::uint64_t fileBytes) {
  constexpr std::uint64_t kFloor = std::uint64_t{4} << 20;
  return std::max(kFloor, CheckedProduct(fileBytes, 4).value_or(UINT64_MAX));
}

Failure RowFailure(std::uint64_t bytes, std::uint64_t fileBytes) {
  return MakeFailure(Status::kTooLarge, "one row takes " + std::to_string(bytes) +
                                            " bytes decoded, more than the " +
                                            std::to_string(RowLimit(fileBytes)) +
                                            " ctconv holds for a file of " +
                                            std::to_string(fileBytes) + " bytes");
}

std::optional<std::uint64_t> OpenFileSize(std::FILE* file) {
  struct stat entry {};
  // fstat looks at the open descriptor, so the answer is for the file being read even if its path
  // now names another one.
  if (file == nullptr || fstat(fileno(file), &entry) != 0 || !S_ISREG(entry.st_mode) ||
      entry.st_size < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(entry.st_size);
}

bool CanHold(std::uint64_t fileBytes, std::uint64_t ratio, std::uint64_t decoded) {
  const std::optional<std::uint64_t> capacity = CheckedProduct(fileBytes, ratio);
  // A capacity too big for 64 bits exceeds any decoded size. With 1000 bytes and a ratio of 4,
  // 4000 decoded bytes pass and 4001 do not.
  return !capacity || decoded <= *capacity;
}

std::optional<std::uint64_t> CheckedProduct(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
  return product;
}

}  // namespace ctconv
