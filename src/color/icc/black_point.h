// Black points of profiles, and the scaling in the connection space that
// takes a source's black to a destination's (black-point compensation).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "color/icc/eval.h"
#include "color/icc/records.h"

namespace ctkit::icc {

// XYZ relative to D50 (white Y = 1).
using Xyz = std::array<double, 3>;

// The black of a profile used as a source at `intent` (0..2): its darkest
// colorant, made neutral and held at L* 50 or below; the fixed perceptual
// black of version-4 table profiles for the perceptual and saturation
// intents; zero where the profile cannot tell (device links, named colours,
// absolute colorimetry, an intent it has no table for).
// `*failed` is set (and zero answered) when what the profile has for it
// cannot be built: memory ran out or a table cannot be read.
Xyz SourceBlackPoint(IccProfile* profile, std::int32_t intent, bool* failed);
// The black of a profile used as a destination: for table profiles of grey,
// RGB or CMYK, the darkest L* their tables give back on a round trip of the
// neutral axis; otherwise as for a source.
Xyz DestinationBlackPoint(IccProfile* profile, std::int32_t intent, bool* failed);

// Whether a transform into `destination` compensates black points without
// being asked: a version-4 destination for the perceptual and saturation
// intents, whose tables assume the fixed perceptual black.
bool ImpliedBlackPointCompensation(const IccProfile* destination, std::int32_t intent);

// The per-channel scaling a x + b that keeps D50 white and takes `from` to
// `to`; none when the two are equal (nothing to do) or `from` is white in a
// channel.
std::optional<XyzScaling> BlackPointScaling(const Xyz& from, const Xyz& to);

}  // namespace ctkit::icc
