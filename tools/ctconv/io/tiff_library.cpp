/*
 * Passes libtiff calls on through one table of function pointers, Calls, which Get hands to every
 * wrapper. Where CTCONV_TIFF_SONAME is defined the table is filled by name from the shared object
 * on first use; otherwise it holds the addresses of the linked functions. When loading fails Get
 * gives null, and the wrappers answer with a failure value without calling. The reason for the
 * failure is kept beside the table and comes out through Available alone, so a caller that wants
 * to report it asks there before opening a file.
 */
#include "io/tiff_library.h"

#include <cstdarg>
#include <string>

#if defined(CTCONV_TIFF_SONAME)
#include <dlfcn.h>
#endif

namespace ctconv::tiff {
namespace {

// libtiff's entry points ctconv calls; the field arguments go through the
// va_list forms.
struct Calls {
  // The types come from libtiff's own declarations, so a changed signature in tiffio.h shows up
  // when this compiles. decltype doesn't evaluate its operand, so these lines alone don't make the
  // program need libtiff at link time.
  decltype(&::TIFFOpen) open = nullptr;
  decltype(&::TIFFClientOpen) clientOpen = nullptr;
  decltype(&::TIFFClose) close = nullptr;
  decltype(&::TIFFCleanup) cleanup = nullptr;
  decltype(&::TIFFFlush) flush = nullptr;
  decltype(&::TIFFSetErrorHandler) setErrorHandler = nullptr;
  decltype(&::TIFFSetWarningHandler) setWarningHandler = nullptr;
  // A function taking "..." can't hand its arguments on to another such function, so the wrappers
  // build a va_list and need these three forms.
  decltype(&::TIFFVSetField) setField = nullptr;
  decltype(&::TIFFVGetField) getField = nullptr;
  decltype(&::TIFFVGetFieldDefaulted) getFieldDefaulted = nullptr;
  decltype(&::TIFFIsTiled) isTiled = nullptr;
  decltype(&::TIFFNumberOfDirectories) numberOfDirectories = nullptr;
  decltype(&::TIFFDefaultStripSize) defaultStripSize = nullptr;
  decltype(&::TIFFScanlineSize64) scanlineSize64 = nullptr;
  decltype(&::TIFFTileSize) tileSize = nullptr;
  decltype(&::TIFFReadScanline) readScanline = nullptr;
  decltype(&::TIFFWriteScanline) writeScanline = nullptr;
  decltype(&::TIFFReadTile) readTile = nullptr;
  decltype(&::TIFFWriteEncodedStrip) writeEncodedStrip = nullptr;
  decltype(&::TIFFWriteRawStrip) writeRawStrip = nullptr;
};

#if defined(CTCONV_TIFF_SONAME)

// Holds either a complete table and an empty error, or an error and a table of null pointers.
struct Library {
  Calls calls;
  std::string error;  // empty once every entry point was found
};

// F is deduced from the member, so the cast always fits the member's type. Nothing checks that the
// name belongs to that member: each pair has to be matched by hand.
template <class F>
bool Find(void* handle, const char* name, F& into) {
  into = reinterpret_cast<F>(dlsym(handle, name));
  return into != nullptr;
}

// Loaded once, on the first call from any thread, and kept for the process
// as a library linked in would be.
const Library& TheLibrary() {
  // A local static is initialised by one thread while others wait for it. A failed load is kept as
  // well, and isn't tried again.
  static const Library library = [] {
    Library l;
    // RTLD_NOW resolves undefined functions here, so a broken dependency gives a null handle now
    // and not a crash at a later call. The handle is never closed, which keeps the pointers in the
    // table valid.
    void* handle = dlopen(CTCONV_TIFF_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      // dlerror clears its message when read, so it is called once and the result kept; it may be
      // null, which std::string must not be given.
      const char* why = dlerror();
      l.error = std::string("cannot load " CTCONV_TIFF_SONAME) + (why != nullptr ? std::string(": ") + why : "");
      return l;
    }
    Calls& c = l.calls;
    // The chain stops at the first name not found, leaving the later members null.
    const bool found =
        Find(handle, "TIFFOpen", c.open) && Find(handle, "TIFFClientOpen", c.clientOpen) &&
        Find(handle, "TIFFClose", c.close) && Find(handle, "TIFFCleanup", c.cleanup) &&
        Find(handle, "TIFFFlush", c.flush) && Find(handle, "TIFFSetErrorHandler", c.setErrorHandler) &&
        Find(handle, "TIFFSetWarningHandler", c.setWarningHandler) && Find(handle, "TIFFVSetField", c.setField) &&
        Find(handle, "TIFFVGetField", c.getField) && Find(handle, "TIFFVGetFieldDefaulted", c.getFieldDefaulted) &&
        Find(handle, "TIFFIsTiled", c.isTiled) && Find(handle, "TIFFNumberOfDirectories", c.numberOfDirectories) &&
        Find(handle, "TIFFDefaultStripSize", c.defaultStripSize) &&
        Find(handle, "TIFFScanlineSize64", c.scanlineSize64) && Find(handle, "TIFFTileSize", c.tileSize) &&
        Find(handle, "TIFFReadScanline", c.readScanline) && Find(handle, "TIFFWriteScanline", c.writeScanline) &&
        Find(handle, "TIFFReadTile", c.readTile) && Find(handle, "TIFFWriteEncodedStrip", c.writeEncodedStrip) &&
        Find(handle, "TIFFWriteRawStrip", c.writeRawStrip);
    if (!found) {
      // Drops the partly filled table, so that no pointer is left beside an error.
      l.calls = Calls{};
      l.error = "cannot load " CTCONV_TIFF_SONAME ": it lacks a function ctconv calls";
    }
    return l;
  }();
  return library;
}

// Gives a complete table or null, so wrappers test the table once and not each pointer.
const Calls* Get() {
  const Library& library = TheLibrary();
  return library.error.empty() ? &library.calls : nullptr;
}

#else

const Calls* Get() {
  // The order must be that of the members of Calls. Some neighbours have the same type, such as
  // TIFFClose and TIFFCleanup, and would compile if swapped.
  static const Calls calls{&::TIFFOpen,
                           &::TIFFClientOpen,
                           &::TIFFClose,
                           &::TIFFCleanup,
                           &::TIFFFlush,
                           &::TIFFSetErrorHandler,
                           &::TIFFSetWarningHandler,
                           &::TIFFVSetField,
                           &::TIFFVGetField,
                           &::TIFFVGetFieldDefaulted,
                           &::TIFFIsTiled,
                           &::TIFFNumberOfDirectories,
                           &::TIFFDefaultStripSize,
                           &::TIFFScanlineSize64,
                           &::TIFFTileSize,
                           &::TIFFReadScanline,
                           &::TIFFWriteScanline,
                           &::TIFFReadTile,
                           &::TIFFWriteEncodedStrip,
                           &::TIFFWriteRawStrip};
  return &calls;
}

#endif

}  // namespace

Error Available(Status status) {
#if defined(CTCONV_TIFF_SONAME)
  // Goes to TheLibrary and not to Get, because the error text is needed and not just its presence.
  if (const Library& library = TheLibrary(); !library.error.empty()) {
    return MakeFailure(status, "TIFF: " + library.error);
  }
#else
  (void)status;
#endif
  return std::nullopt;
}

// Null means either that libtiff isn't loaded or that it could not open the file; Available tells
// the two apart.
TIFF* Open(const char* name, const char* mode) {
  const Calls* c = Get();
  return c != nullptr ? c->open(name, mode) : nullptr;
}

TIFF* ClientOpen(const char* name, const char* mode, thandle_t handle, TIFFReadWriteProc read,
                 TIFFReadWriteProc write, TIFFSeekProc seek, TIFFCloseProc close, TIFFSizeProc size,
                 TIFFMapFileProc map, TIFFUnmapFileProc unmap) {
  const Calls* c = Get();
  return c != nullptr ? c->clientOpen(name, mode, handle, read, write, seek, close, size, map, unmap) : nullptr;
}

void Close(TIFF* tif) {
  if (const Calls* c = Get()) c->close(tif);
}

void Cleanup(TIFF* tif) {
  if (const Calls* c = Get()) c->cleanup(tif);
}

int Flush(TIFF* tif) {
  const Calls* c = Get();
  return c != nullptr ? c->flush(tif) : 0;
}

// Returns the handler that was set before, so null can also mean there was none.
TIFFErrorHandler SetErrorHandler(TIFFErrorHandler handler) {
  const Calls* c = Get();
  return c != nullptr ? c->setErrorHandler(handler) : nullptr;
}

TIFFErrorHandler SetWarningHandler(TIFFErrorHandler handler) {
  const Calls* c = Get();
  return c != nullptr ? c->setWarningHandler(handler) : nullptr;
}

// A va_list carries no types: the arguments must have exactly the types libtiff expects for the
// tag, and the compiler can't check them.
int SetField(TIFF* tif, uint32_t tag, ...) {
  const Calls* c = Get();
  if (c == nullptr) return 0;
  va_list arguments;
  va_start(arguments, tag);
  const int set = c->setField(tif, tag, arguments);
  va_end(arguments);
  return set;
}

// The arguments are pointers that receive the values. Without the library they are left unwritten,
// so the result has to be checked before they are read.
int GetField(TIFF* tif, uint32_t tag, ...) {
  const Calls* c = Get();
  if (c == nullptr) return 0;
  va_list arguments;
  va_start(arguments, tag);
  const int got = c->getField(tif, tag, arguments);
  va_end(arguments);
  return got;
}

// Differs from GetField in that libtiff fills in the default of a tag the file lacks; without the
// library there are no defaults either.
int GetFieldDefaulted(TIFF* tif, uint32_t tag, ...) {
  const Calls* c = Get();
  if (c == nullptr) return 0;
  va_list arguments;
  va_start(arguments, tag);
  const int got = c->getFieldDefaulted(tif, tag, arguments);
  va_end(arguments);
  return got;
}

// 0 is also the answer for an image in strips.
int IsTiled(TIFF* tif) {
  const Calls* c = Get();
  return c != nullptr ? c->isTiled(tif) : 0;
}

tdir_t NumberOfDirectories(TIFF* tif) {
  const Calls* c = Get();
  return c != nullptr ? c->numberOfDirectories(tif) : 0;
}

uint32_t DefaultStripSize(TIFF* tif, uint32_t request) {
  const Calls* c = Get();
  return c != nullptr ? c->defaultStripSize(tif, request) : 0;
}

uint64_t ScanlineSize64(TIFF* tif) {
  const Calls* c = Get();
  return c != nullptr ? c->scanlineSize64(tif) : 0;
}

tmsize_t TileSize(TIFF* tif) {
  const Calls* c = Get();
  return c != nullptr ? c->tileSize(tif) : 0;
}

// -1 is libtiff's own error value here, so one test for a negative result covers a failed read and
// an absent library.
int ReadScanline(TIFF* tif, void* buffer, uint32_t row, uint16_t sample) {
  const Calls* c = Get();
  return c != nullptr ? c->readScanline(tif, buffer, row, sample) : -1;
}

int WriteScanline(TIFF* tif, void* buffer, uint32_t row, uint16_t sample) {
  const Calls* c = Get();
  return c != nullptr ? c->writeScanline(tif, buffer, row, sample) : -1;
}

tmsize_t ReadTile(TIFF* tif, void* buffer, uint32_t x, uint32_t y, uint32_t z, uint16_t sample) {
  const Calls* c = Get();
  return c != nullptr ? c->readTile(tif, buffer, x, y, z, sample) : -1;
}

tmsize_t WriteEncodedStrip(TIFF* tif, uint32_t strip, void* data, tmsize_t size) {
  const Calls* c = Get();
  return c != nullptr ? c->writeEncodedStrip(tif, strip, data, size) : -1;
}

// Takes data that is already compressed and stores it as it is, whereas WriteEncodedStrip runs the
// codec first.
tmsize_t WriteRawStrip(TIFF* tif, uint32_t strip, void* data, tmsize_t size) {
  const Calls* c = Get();
  return c != nullptr ? c->writeRawStrip(tif, strip, data, size) : -1;
}

}  // namespace ctconv::tiff
