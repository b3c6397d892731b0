/*
 * Serialises an ICC profile into bytes, with every number big-endian. Each Add method that takes
 * values encodes one tag's data and appends it to tags_, while AddShared appends an entry that
 * borrows the data of a tag already there, so that tag must be added first. Finish then lays the
 * list out behind the header and directory, in the order added, without changing it.
 */
#include "profile_writer.h"

#include <cmath>

namespace iccgen {
namespace {

void Put32(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
void Put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
void PutS15Fixed16(Bytes& b, double v) {
  // The signed step keeps a negative value's two's complement bits: -0.5 gives 0xFFFF8000.
  Put32(b, static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(v * 65536.0))));
}
void Set32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (24 - 8 * k));
}

}  // namespace

std::vector<std::uint16_t> IdentityCurve(int n) {
  std::vector<std::uint16_t> c(static_cast<std::size_t>(n));
  // n must be at least 2, as n - 1 divides; 2 gives 0 and 65535, and 3 puts 32768 between them.
  for (int k = 0; k < n; ++k) c[k] = static_cast<std::uint16_t>(std::floor(k * 65535.0 / (n - 1) + 0.5));
  return c;
}

ProfileWriter::ProfileWriter(std::uint32_t deviceClass, std::uint32_t colorSpace, std::uint32_t pcs)
    : deviceClass_(deviceClass), colorSpace_(colorSpace), pcs_(pcs) {}

void ProfileWriter::AddDescription(std::uint32_t signature, const std::string& text) {
  Bytes b;
  Put32(b, Sig("desc"));
  Put32(b, 0);
  Put32(b, static_cast<std::uint32_t>(text.size() + 1));
  b.insert(b.end(), text.begin(), text.end());
  b.push_back(0);
  Put32(b, 0);  // Unicode language code
  Put32(b, 0);  // Unicode count
  Put16(b, 0);  // ScriptCode code
  b.push_back(0);  // ScriptCode count
  // The ScriptCode text takes a fixed 67 bytes, present even when its count is 0.
  b.insert(b.end(), 67, 0);
  tags_.push_back({signature, std::move(b)});
}

void ProfileWriter::AddText(std::uint32_t signature, const std::string& text) {
  Bytes b;
  Put32(b, Sig("text"));
  Put32(b, 0);
  b.insert(b.end(), text.begin(), text.end());
  b.push_back(0);
  tags_.push_back({signature, std::move(b)});
}

void ProfileWriter::AddXyz(std::uint32_t signature, double x, double y, double z) {
  Bytes b;
  Put32(b, Sig("XYZ "));
  Put32(b, 0);
  PutS15Fixed16(b, x);
  PutS15Fixed16(b, y);
  PutS15Fixed16(b, z);
  tags_.push_back({signature, std::move(b)});
}

void ProfileWriter::AddCurve(std::uint32_t signature, const std::vector<std::uint16_t>& entries) {
  Bytes b;
  Put32(b, Sig("curv"));
  Put32(b, 0);
  Put32(b, static_cast<std::uint32_t>(entries.size()));
  for (std::uint16_t e : entries) Put16(b, e);
  tags_.push_back({signature, std::move(b)});
}

void ProfileWriter::AddLut16(std::uint32_t signature, const Lut16& lut) {
  Bytes b;
  Put32(b, Sig("mft2"));
  Put32(b, 0);
  b.push_back(static_cast<std::uint8_t>(lut.inputs));
  b.push_back(static_cast<std::uint8_t>(lut.outputs));
  b.push_back(static_cast<std::uint8_t>(lut.gridPoints));
  b.push_back(0);
  // k = 0, 4 and 8 are the diagonal, which makes the 3 by 3 matrix the identity.
  for (int k = 0; k < 9; ++k) PutS15Fixed16(b, k % 4 == 0 ? 1.0 : 0.0);
  // One length is stored for all input curves and one for all output curves, so each set needs at
  // least one curve and equal lengths throughout.
  Put16(b, static_cast<std::uint16_t>(lut.inputCurves.front().size()));
  Put16(b, static_cast<std::uint16_t>(lut.outputCurves.front().size()));
  for (const auto& c : lut.inputCurves) for (std::uint16_t e : c) Put16(b, e);
  for (std::uint16_t e : lut.grid) Put16(b, e);
  for (const auto& c : lut.outputCurves) for (std::uint16_t e : c) Put16(b, e);
  tags_.push_back({signature, std::move(b)});
}

void ProfileWriter::AddShared(std::uint32_t signature, std::uint32_t existing) {
  for (std::size_t k = 0; k < tags_.size(); ++k) {
    // Only a tag with data of its own matches, so a share never points at another share; without a
    // match nothing is added.
    if (tags_[k].signature == existing && tags_[k].sharedWith < 0) {
      tags_.push_back({signature, {}, static_cast<int>(k)});
      return;
    }
  }
}

Bytes ProfileWriter::Finish() const {
  Bytes out(128, 0);
  Set32(out, 8, 0x02100000);  // version 2.1
  Set32(out, 12, deviceClass_);
  Set32(out, 16, colorSpace_);
  Set32(out, 20, pcs_);
  // Creation date left at zero so that the bytes are reproducible.
  Set32(out, 36, Sig("acsp"));
  Set32(out, 68, static_cast<std::uint32_t>(std::lround(0.9642 * 65536.0)));
  Set32(out, 72, 0x00010000);
  Set32(out, 76, static_cast<std::uint32_t>(std::lround(0.8249 * 65536.0)));
  Put32(out, static_cast<std::uint32_t>(tags_.size()));
  const std::size_t directory = out.size();
  // Reserved now and filled in below, as offsets are known only once data is appended; nine tags
  // put the first data at 132 + 108 = 240.
  out.resize(directory + 12 * tags_.size());
  std::vector<std::size_t> offsets(tags_.size());
  for (std::size_t k = 0; k < tags_.size(); ++k) {
    const Tag& tag = tags_[k];
    const Tag& data = tag.sharedWith >= 0 ? tags_[static_cast<std::size_t>(tag.sharedWith)] : tag;
    if (tag.sharedWith >= 0) {
      // Already set, because AddShared stores the index of an earlier tag.
      offsets[k] = offsets[static_cast<std::size_t>(tag.sharedWith)];
    } else {
      while (out.size() % 4 != 0) out.push_back(0);
      // Taken after the padding, so data starts on a multiple of 4; the size listed below leaves
      // padding out.
      offsets[k] = out.size();
      out.insert(out.end(), tag.data.begin(), tag.data.end());
    }
    Set32(out, directory + 12 * k, tag.signature);
    Set32(out, directory + 12 * k + 4, static_cast<std::uint32_t>(offsets[k]));
    Set32(out, directory + 12 * k + 8, static_cast<std::uint32_t>(data.data.size()));
  }
  while (out.size() % 4 != 0) out.push_back(0);
  // Set last, so that the size counts the final padding.
  Set32(out, 0, static_cast<std::uint32_t>(out.size()));
  return out;
}

}  // namespace iccgen
