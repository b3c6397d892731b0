// ctconv convert [-j N] -f FORMAT -o DIR IN...: many conversions, each in a
// process of its own, so that one input cannot stop or corrupt the others
// and each still streams with the memory of a single conversion.
#ifndef CTCONV_BATCH_H
#define CTCONV_BATCH_H

#include <string>

#include "cli/args.h"

namespace ctconv {

// Where IN goes in DIR: its base name without its last extension, then "."
// and `extension`. A leading dot does not start an extension.
std::string BatchOutputPath(const std::string& directory, const std::string& in,
                            const std::string& extension);

// Converts every IN; each failure is one line naming its file and the
// others are still done. Two inputs with the same output: the first is
// converted, the later ones fail. A summary ends the batch unless -q, and on
// a terminal one progress bar counts the files. The exit status: 0, or 1
// when any file failed or DIR cannot take the outputs.
int RunBatch(const Options& options);

}  // namespace ctconv

#endif
