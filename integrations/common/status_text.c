/*
 * Maps a status to a string literal, which callers must not free. A status without a case of its
 * own, FLT_OK included, gets the CMYK conversion phrase, so the text makes sense only once a call
 * has failed.
 */
#include "status_text.h"

#include "ctkit/color.h"
#include "ctkit/filter.h"

const char* CtStatusText(int32_t status) {
  switch (status) {
    case FLT_NO_MEMORY: return "out of memory";
    case FLT_SHORT_OR_MALFORMED: return "the file is short or its header is malformed";
    case FLT_NOT_THIS_FORMAT: return "not a Scitex CT file, or an unsupported number of separations";
    case FLT_CANNOT_OPEN: return "cannot open the file";
    case FLT_INVALID_ARGUMENT: return "invalid argument";
    case FLT_CANNOT_CREATE: return "cannot create the file";
    /* Both statuses share one phrase; the number callers print beside it tells them apart. */
    case CT_RESOURCE_TYPE_NOT_FOUND:
    case CT_RESOURCE_NOT_FOUND: return "the colour profiles for CMYK files are missing";
    case CT_PROFILE_OPEN_FAILED: return "a colour profile for CMYK files cannot be opened";
    case CT_PROFILE_UNUSABLE: return "a colour profile for CMYK files is unusable";
    default: return "the colour conversion of a CMYK file failed";
  }
}
