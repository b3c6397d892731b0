// Statuses and failures. A failure carries the status that the filter
// returned, or one of ctconv's own statuses below, and a message for people.
#ifndef CTCONV_STATUS_H
#define CTCONV_STATUS_H

#include <cstdint>
#include <optional>
#include <string>

namespace ctconv {

// ctconv's own statuses. They lie outside the filter's range of results.
enum class Status : std::int32_t {
  kCannotOpenInput = -1001,        // IN cannot be opened or read
  kUnknownFormat = -1002,          // IN is none of the formats ctconv reads
  kUnsupportedConversion = -1003,  // this pair of formats, or this image in OUT's format
  kBadInput = -1004,               // a PNG, TIFF or PNM file that is malformed or unsupported
  kCannotCreateOutput = -1005,     // the temporary file cannot be made, or not renamed to OUT
  kWriteFailed = -1006,            // writing the output failed (a full disk, for instance)
  kTooLarge = -1007,               // the image is too large for the buffers it needs
  kResolution = -1008,             // the resolution cannot be stored in a Scitex CT header
  kEmptyImage = -1009              // the image has no pixels
};

struct Failure {
  std::int32_t status = 0;
  std::string message;
};

// Empty on success.
using Error = std::optional<Failure>;

Failure MakeFailure(Status status, std::string message);
// A failure for a result of fltInfo, fltLoad or fltSave.
Failure FilterFailure(std::int32_t status);

// Bytes as text: printable ASCII as it is, every other byte, '"' and the
// backslash as \xNN (as `info -v` shows a header's name field).
std::string EscapedBytes(const std::string& bytes);
// A file name as every message shows it, escaped as above so that a name can
// neither split a message's line nor reach the terminal as a control
// sequence; on Windows the backslash is a path separator and stays.
std::string EscapedName(const std::string& name);

// "ctconv: FILE: message (status N)" on stderr.
void Report(const std::string& file, const Failure& failure);
// "ctconv: FILE: warning: text" on stderr.
void Warn(const std::string& file, const std::string& text);

}  // namespace ctconv

#endif
