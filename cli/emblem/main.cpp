// emblem COMMAND ...: the emblemset library at the command line.
#include <malloc.h>

#include "cli/emblem/Emblem.h"

int main(int argc, char** argv) {
  // As glyphmint: keep freed large buffers in the heap for the run.
  mallopt(M_MMAP_THRESHOLD, 512 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
  return glyphmint::emblem::RunEmblem(argc, argv);
}
