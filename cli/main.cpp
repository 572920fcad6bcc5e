// glyphmint inputfile [outputfile]: one image in, one .icns file out, given
// its own custom icon.
#include <malloc.h>
#include <signal.h>

#include "cli/Driver.h"
#include "platform/files/TemporaryFiles.h"

int main(int argc, char** argv) {
  // One run allocates and frees a few large buffers (decoded image, drawing
  // canvases, resampler rows, PNG elements). Serve them from the heap and keep
  // freed memory for the next one instead of mapping fresh, zero-filled pages
  // from the kernel for every buffer.
  mallopt(M_MMAP_THRESHOLD, 512 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
  // Past a file-size limit a write fails with EFBIG and is reported, instead
  // of the process being killed with the file half written.
  signal(SIGXFSZ, SIG_IGN);
  glyphmint::RemoveTemporaryFilesOnTerminationSignals();
  return glyphmint::cli::RunDriver(argc, argv);
}
