/*
 * Builds Failure values and prints them, or warnings, as lines on stderr. Results of the filter
 * and ctconv's own statuses share one integer field, so Report handles both alike. It escapes the
 * file name but prints the message as given, so code that puts a name into a message must pass it
 * through EscapedName first, as RunBatch does.
 */
#include "cli/status.h"

#include <cstdio>
#include <utility>

#include "ctkit/color.h"
#include "ctkit/filter.h"

namespace ctconv {

Failure MakeFailure(Status status, std::string message) {
  return {static_cast<std::int32_t>(status), std::move(message)};
}

// Every value yields a Failure, so call it only once a result is known to be an error. An unlisted
// value gets the general message and keeps its number, which Report prints.
Failure FilterFailure(std::int32_t status) {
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
    case CT_PROFILE_OPEN_FAILED:
      message = "an ICC profile cannot be opened";
      break;
    case CT_PROFILE_UNUSABLE:
      message = "an ICC profile does not fit its colour space or cannot be used";
      break;
    case CT_NO_MEMORY:
      message = "the colour engine is out of memory";
      break;
    case 1813:
    case 1814:
      message = "the built-in colour profiles are missing";
      break;
    default:
      break;
  }
  return {status, message};
}

namespace {

// Works byte by byte, so a newline becomes \x0a and a UTF-8 "é" becomes \xc3\xa9. The double quote
// is escaped whatever keepBackslash says.
std::string Escaped(const std::string& bytes, bool keepBackslash) {
  std::string text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    // Where char is signed, a byte such as 0xc3 would be negative, fail the range test as
    // intended, but print as ffffffc3 and be cut off by the small buffer.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\') || (c == '\\' && keepBackslash)) {
      text += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      text += escaped;
    }
  }
  return text;
}

}  // namespace

// Escaping the backslash keeps the result unambiguous: the four characters \x41 in the input come
// out as \x5cx41, not as an escaped byte.
std::string EscapedBytes(const std::string& bytes) { return Escaped(bytes, false); }

std::string EscapedName(const std::string& name) {
#ifdef _WIN32
  return Escaped(name, true);
#else
  return Escaped(name, false);
#endif
}

void Report(const std::string& file, const Failure& failure) {
  std::fprintf(stderr, "ctconv: %s: %s (status %d)\n", EscapedName(file).c_str(),
               failure.message.c_str(), static_cast<int>(failure.status));
}

// Only prints: it returns nothing and makes no Failure, so the caller simply carries on.
void Warn(const std::string& file, const std::string& text) {
  std::fprintf(stderr, "ctconv: %s: warning: %s\n", EscapedName(file).c_str(), text.c_str());
}

}  // namespace ctconv
