// glyphmint inputfile [outputfile]: one image in, one .icns file out, given
// its own custom icon.
#include <malloc.h>

#include "cli/Driver.h"

int main(int argc, char** argv) {
  // One run allocates and frees a few large buffers (decoded image, drawing
  // canvases, resampler rows, PNG elements). Serve them from the heap and keep
  // freed memory for the next one instead of mapping fresh, zero-filled pages
  // from the kernel for every buffer.
  mallopt(M_MMAP_THRESHOLD, 512 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
  return glyphmint::cli::RunDriver(argc, argv);
}
