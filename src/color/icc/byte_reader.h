// A bounds-checked big-endian reader over a byte span. Every read either
// succeeds whole or reports short, and a reader never sees bytes outside the
// span it was given, so profile data is never read by casting to structs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace ctkit::icc {

class ByteReader {
 public:
  ByteReader() = default;
  explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t size() const { return bytes_.size(); }
  // The whole span, wherever the position is.
  std::span<const std::uint8_t> bytes() const { return bytes_; }
  std::size_t position() const { return position_; }
  std::size_t remaining() const { return bytes_.size() - position_; }
  // True when n more bytes can be read from the current position.
  bool require(std::uint64_t n) const { return n <= remaining(); }

  bool skip(std::uint64_t n) {
    if (!require(n)) return false;
    position_ += static_cast<std::size_t>(n);
    return true;
  }

  // A reader over [offset, offset + size) of this reader's span (offsets from
  // its start, not from the current position); none when it does not fit.
  std::optional<ByteReader> slice(std::uint64_t offset, std::uint64_t length) const {
    if (offset > bytes_.size() || length > bytes_.size() - offset) return std::nullopt;
    return ByteReader(bytes_.subspan(static_cast<std::size_t>(offset),
                                     static_cast<std::size_t>(length)));
  }

  // The next n bytes as a view, consumed; none when fewer remain.
  std::optional<std::span<const std::uint8_t>> take(std::uint64_t n) {
    if (!require(n)) return std::nullopt;
    const std::span<const std::uint8_t> taken = bytes_.subspan(position_, static_cast<std::size_t>(n));
    position_ += static_cast<std::size_t>(n);
    return taken;
  }

  std::optional<std::uint8_t> u8() {
    if (!require(1)) return std::nullopt;
    return bytes_[position_++];
  }
  std::optional<std::uint16_t> u16() {
    if (!require(2)) return std::nullopt;
    const std::uint16_t v = static_cast<std::uint16_t>((bytes_[position_] << 8) | bytes_[position_ + 1]);
    position_ += 2;
    return v;
  }
  std::optional<std::uint32_t> u32() {
    if (!require(4)) return std::nullopt;
    const std::uint32_t v = (std::uint32_t{bytes_[position_]} << 24) |
                            (std::uint32_t{bytes_[position_ + 1]} << 16) |
                            (std::uint32_t{bytes_[position_ + 2]} << 8) |
                            std::uint32_t{bytes_[position_ + 3]};
    position_ += 4;
    return v;
  }
  std::optional<std::int32_t> s32() {
    const auto v = u32();
    if (!v) return std::nullopt;
    return static_cast<std::int32_t>(*v);  // two's complement by definition in C++20
  }
  // An s15Fixed16Number: the signed 32-bit value divided by 65536.
  std::optional<double> s15Fixed16() {
    const auto v = s32();
    if (!v) return std::nullopt;
    return static_cast<double>(*v) / 65536.0;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

// A signature formed big-endian from four characters ("acsp" = 0x61637370).
constexpr std::uint32_t Sig(const char (&s)[5]) {
  return (std::uint32_t{static_cast<unsigned char>(s[0])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(s[1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(s[2])} << 8) |
         std::uint32_t{static_cast<unsigned char>(s[3])};
}

// Multiplies 64-bit sizes; none on overflow.
inline std::optional<std::uint64_t> CheckedMul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

}  // namespace ctkit::icc
