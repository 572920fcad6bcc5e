// The process that owns the CLIPBOARD selection for data we put: it answers
// other programs' requests after our caller has gone on (or ended), and ends
// itself when another program takes the clipboard.
#pragma once

#include <sys/types.h>
#include <xcb/xcb.h>

#include <vector>

#include "platform/MacTypes.h"
#include "platform/scrap/ScrapFlavor.h"

namespace glyphmint {

struct SelectionOwnerProcess {
  pid_t pid = -1;
  xcb_window_t window = XCB_WINDOW_NONE;
};

// Starts an owner process that serves `flavors` (TARGETS, TIMESTAMP, and each
// flavour under its target name, in INCR chunks when it is larger than one
// request) and returns once it owns the clipboard. The process is detached:
// it has its own session, no descriptor of ours and its own connection to the
// display, and holds nothing of ours but its copy of the bytes.
// internalScrapErr when it could not take the clipboard.
OSStatus StartSelectionOwner(const std::vector<ScrapFlavor>& flavors,
                             SelectionOwnerProcess* started);

}  // namespace glyphmint
