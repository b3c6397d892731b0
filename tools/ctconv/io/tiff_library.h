// libtiff's functions as ctconv calls them. Where the build names libtiff's
// shared object (CTCONV_TIFF_SONAME), the library is loaded the first time
// a TIFF is read or written, not when ctconv starts: it and the seven
// libraries it needs in turn cost every start of ctconv a millisecond and
// more of loading and relocating, for the many conversions that touch no
// TIFF. Elsewhere (the Windows build links libtiff in) the calls go
// straight to libtiff.
#ifndef CTCONV_TIFF_LIBRARY_H
#define CTCONV_TIFF_LIBRARY_H

#include <tiffio.h>

#include "cli/status.h"

namespace ctconv::tiff {

// Whether libtiff is there to call, loading it on the first call; a
// failure (of `status`) says why. Every other function here does nothing
// and returns its failure value (null, 0 or -1) while libtiff is not there.
Error Available(Status status);

TIFF* Open(const char* name, const char* mode);
TIFF* ClientOpen(const char* name, const char* mode, thandle_t handle, TIFFReadWriteProc read,
                 TIFFReadWriteProc write, TIFFSeekProc seek, TIFFCloseProc close, TIFFSizeProc size,
                 TIFFMapFileProc map, TIFFUnmapFileProc unmap);
void Close(TIFF* tif);
void Cleanup(TIFF* tif);
int Flush(TIFF* tif);
TIFFErrorHandler SetErrorHandler(TIFFErrorHandler handler);
TIFFErrorHandler SetWarningHandler(TIFFErrorHandler handler);
int SetField(TIFF* tif, uint32_t tag, ...);
int GetField(TIFF* tif, uint32_t tag, ...);
int GetFieldDefaulted(TIFF* tif, uint32_t tag, ...);
int IsTiled(TIFF* tif);
tdir_t NumberOfDirectories(TIFF* tif);
uint32_t DefaultStripSize(TIFF* tif, uint32_t request);
uint64_t ScanlineSize64(TIFF* tif);
tmsize_t TileSize(TIFF* tif);
int ReadScanline(TIFF* tif, void* buffer, uint32_t row, uint16_t sample);
int WriteScanline(TIFF* tif, void* buffer, uint32_t row, uint16_t sample);
tmsize_t ReadTile(TIFF* tif, void* buffer, uint32_t x, uint32_t y, uint32_t z, uint16_t sample);
tmsize_t WriteEncodedStrip(TIFF* tif, uint32_t strip, void* data, tmsize_t size);
tmsize_t WriteRawStrip(TIFF* tif, uint32_t strip, void* data, tmsize_t size);

}  // namespace ctconv::tiff

#endif
