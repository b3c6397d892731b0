// Writes a Scitex CT file of a smooth, photograph-like picture (soft
// gradients, a few edges and a little noise) to standard output, for the
// ctconv comparisons: make_ct WIDTH HEIGHT SEPARATIONS [random]
// ("random" gives uniformly random bytes instead).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: make_ct WIDTH HEIGHT SEPARATIONS [random]\n");
    return 2;
  }
  const long width = std::atol(argv[1]);
  const long height = std::atol(argv[2]);
  const int separations = std::atoi(argv[3]);
  const bool random = argc > 4 && std::strcmp(argv[4], "random") == 0;
  if (width <= 0 || height <= 0 || (separations != 1 && separations != 3 && separations != 4)) {
    std::fprintf(stderr, "make_ct: bad size or separations\n");
    return 2;
  }
  char header[2048] = {};
  std::memcpy(header + 80, "CT", 2);
  header[1024] = 1;  // inches
  header[1025] = static_cast<char>(separations);
  header[1026] = 0;
  header[1027] = 15;
  std::snprintf(header + 1028, 1020, "+1.00000000000+1.00000000000+%011ld+%011ld", height, width);
  header[1028 + 52] = 0;
  std::fwrite(header, 1, sizeof header, stdout);
  std::vector<std::uint8_t> line(static_cast<std::size_t>(width) * separations);
  std::uint32_t seed = 12345;
  for (long y = 0; y < height; ++y) {
    for (int s = 0; s < separations; ++s) {
      for (long x = 0; x < width; ++x) {
        seed = seed * 1664525u + 1013904223u;
        std::uint8_t value = static_cast<std::uint8_t>(seed >> 24);
        if (!random) {
          const double u = static_cast<double>(x) / width;
          const double v = static_cast<double>(y) / height;
          double level = 110 + 70 * std::sin(6.0 * u + 2.0 * s) * std::cos(4.0 * v - s) +
                         30 * std::sin(23.0 * u * v + s);
          if ((x / 997 + y / 661) % 3 == 0) level += 25;  // a few edges
          level += static_cast<int>(seed >> 29) - 4;      // a little noise
          value = static_cast<std::uint8_t>(level < 0 ? 0 : level > 255 ? 255 : level);
        }
        line[static_cast<std::size_t>(s * width + x)] = value;
      }
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
