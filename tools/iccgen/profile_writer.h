// Writes version-2 ICC profiles: the header, the tag directory and the tag
// types the built-in profiles use (desc, text, XYZ, curv, lut16).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace iccgen {

using Bytes = std::vector<std::uint8_t>;

struct Lut16 {
  int inputs = 0;
  int outputs = 0;
  int gridPoints = 0;
  std::vector<std::vector<std::uint16_t>> inputCurves;   // one per input
  std::vector<std::uint16_t> grid;                        // first input slowest, outputs adjacent
  std::vector<std::vector<std::uint16_t>> outputCurves;  // one per output
};

class ProfileWriter {
 public:
  ProfileWriter(std::uint32_t deviceClass, std::uint32_t colorSpace, std::uint32_t pcs);
  void AddDescription(std::uint32_t signature, const std::string& text);
  void AddText(std::uint32_t signature, const std::string& text);
  void AddXyz(std::uint32_t signature, double x, double y, double z);
  void AddCurve(std::uint32_t signature, const std::vector<std::uint16_t>& entries);
  void AddLut16(std::uint32_t signature, const Lut16& lut);
  // A directory entry for `signature` that shares the data of the tag
  // `existing` added before it (one copy of the bytes, two tags).
  void AddShared(std::uint32_t signature, std::uint32_t existing);
  Bytes Finish() const;

 private:
  struct Tag {
    std::uint32_t signature;
    Bytes data;
    int sharedWith = -1;  // index of the tag whose data this one uses
  };
  std::uint32_t deviceClass_, colorSpace_, pcs_;
  std::vector<Tag> tags_;
};

constexpr std::uint32_t Sig(const char (&s)[5]) {
  return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
         (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}

// The 16-bit identity curve of n entries: round(k × 65535 / (n − 1)).
std::vector<std::uint16_t> IdentityCurve(int n);

}  // namespace iccgen
