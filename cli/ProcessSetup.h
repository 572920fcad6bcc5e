// What both programs set up before they do any work: the same heap policy,
// the same signals.
#pragma once

namespace glyphmint::cli {

// One run allocates and frees a few large buffers (decoded image, drawing
// canvases, resampler rows, PNG elements): they are served from the heap and
// freed memory is kept for the next one, instead of fresh zero-filled pages
// from the kernel for every buffer. Past a file-size limit a write fails with
// EFBIG and is reported, instead of the process being killed with SIGXFSZ.
// SIGTERM, SIGINT and SIGHUP remove the temporary files of writes under way
// before the process ends by them.
void SetUpProcess();

}  // namespace glyphmint::cli
