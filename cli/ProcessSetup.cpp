/*
 * Applies process-wide malloc and signal settings in one call, meant to run before the program's
 * main work begins.
 */
#include "cli/ProcessSetup.h"

#include <malloc.h>
#include <signal.h>

#include "platform/files/TemporaryFiles.h"

namespace glyphmint::cli {

void SetUpProcess() {
  mallopt(M_MMAP_THRESHOLD, 512 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
  signal(SIGXFSZ, SIG_IGN);
  RemoveTemporaryFilesOnTerminationSignals();
}

}  // namespace glyphmint::cli
