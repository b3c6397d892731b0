// The image data of a PNG that is not interlaced, decoded without libpng:
// its IDAT chunks read and each checked against its CRC, their bytes
// inflated as one zlib stream, summed (Adler-32) and unfiltered into rows.
// Inflating is the one step of decoding that cannot be split, so for large
// images it runs on a thread of its own (with reading the file and checking
// the CRCs) a few blocks of rows ahead, while the caller's thread sums and
// unfilters what it inflated. The messages are libpng's for the same faults.
#ifndef CTCONV_PNG_IMAGE_DATA_H
#define CTCONV_PNG_IMAGE_DATA_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "cli/status.h"

namespace ctconv {

// How the rows are stored in the file.
struct PngRowLayout {
  std::size_t rowBytes = 0;    // one row as stored, without its filter byte
  std::size_t pixelBytes = 1;  // bytes of a whole pixel, at least 1: the filters' step
  std::int32_t height = 0;
};

// Images whose filtered rows hold fewer bytes than this are inflated on the
// caller's thread, as starting a thread would cost more than it saves.
inline constexpr std::uint64_t kInflateThreadMinimumBytes = std::uint64_t{1} << 20;

class PngInflater;

class PngImageData {
 public:
  // `file` is positioned just after the first IDAT chunk's length and type,
  // its data `firstLength` bytes; it outlives this object.
  PngImageData(std::FILE* file, std::uint32_t firstLength, const PngRowLayout& layout);
  ~PngImageData();  // stops the inflating thread and waits for it
  PngImageData(const PngImageData&) = delete;
  PngImageData& operator=(const PngImageData&) = delete;

  // Allocates the blocks and, when `threaded` and a thread can be had,
  // starts inflating on one of its own.
  Error Start(bool threaded);
  // The next row, unfiltered, valid until the next call. The last row also
  // checks what follows it: the end of the zlib stream, its Adler-32 and the
  // last chunk's CRC.
  Error NextRow(const std::uint8_t*& row);

 private:
  // Whole rows, each a filter byte and the row, as inflated.
  struct Block {
    std::unique_ptr<std::uint8_t[]> bytes;  // left uninitialised: only what is inflated is touched
    std::size_t filled = 0;
    std::uint32_t rows = 0;  // asked for
    Error error;             // why it holds fewer bytes, or what follows the last row
    bool last = false;
    bool trailerChecked = false;
    std::uint32_t trailer = 0;     // the stream's Adler-32, as stored
    std::uint32_t extraAdler = 1;  // of bytes inflated beyond the image
    std::uint64_t extraBytes = 0;
  };

  void Produce();
  void Fill(Block& block);
  void TakeBlock();
  Error CheckEnd(const Block& block) const;

  PngRowLayout layout_;
  std::size_t stride_;        // rowBytes + 1
  std::uint32_t blockRows_;   // rows of a block but perhaps the last
  std::unique_ptr<PngInflater> inflater_;
  std::vector<Block> blocks_;
  std::vector<std::uint8_t> prior_;  // the row before the block's first, unfiltered
  std::uint32_t adler_ = 1;          // of every byte inflated so far into blocks taken

  // Producer side.
  std::int64_t rowsFilled_ = 0;

  // Consumer side.
  std::size_t current_ = 0;      // block being used, when holding one
  bool holding_ = false;
  std::uint32_t rowInBlock_ = 0;
  std::uint32_t wholeRows_ = 0;  // complete rows in the held block
  std::int64_t rowsTaken_ = 0;

  // Shared between the two.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t published_ = 0;  // blocks filled
  std::uint64_t released_ = 0;   // blocks the consumer is done with
  std::atomic<bool> cancelled_{false};  // set under the mutex, read in the inflater's loops too
  std::thread producer_;
};

}  // namespace ctconv

#endif
