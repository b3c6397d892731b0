/*
 * Turns the tool's own statuses and the codes of the ctkit filter into one kind of failure, a
 * number with a message, which Report prints as a line on stderr with the file it concerns.
 */
#include "status.h"

#include <cstdio>
#include <utility>

#include "ctkit/filter.h"

namespace ctconv {

Failure MakeFailure(Status status, std::string message) {
  return {static_cast<std::int32_t>(status), std::move(message)};
}

Failure FilterFailure(std::int32_t status) {
  // Stays for a code the switch doesn't name; the code itself is still returned as the status, so
  // Report shows its number even when the message is this general.
  const char* message = "the filter failed";
  switch (status) {
    case FLT_NO_MEMORY:
      message = "out of memory";
      break;
    case FLT_SHORT_OR_MALFORMED:
      message = "truncated file or malformed header";
      break;
    case FLT_NOT_THIS_FORMAT:
      message = "not a Scitex CT file, or unsupported separations";
      break;
    case FLT_CANNOT_OPEN:
      message = "cannot open the file";
      break;
    case FLT_INVALID_ARGUMENT:
      message = "invalid argument";
      break;
    case FLT_CANNOT_CREATE:
      message = "cannot create or write the file";
      break;
    case FLT_NOT_24_BITS:
      message = "the image to save is not 24 bits per pixel";
      break;
    case FLT_CMYK_UNSUPPORTED:
      message = "four-separation (CMYK) files cannot be loaded by this build";
      break;
    default:
      break;
  }
  return {status, message};
}

void Report(const std::string& file, const Failure& failure) {
  std::fprintf(stderr, "ctconv: %s: %s (status %d)\n", file.c_str(), failure.message.c_str(),
               static_cast<int>(failure.status));
}

}  // namespace ctconv
