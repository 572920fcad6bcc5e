// Reading the CLIPBOARD selection that another program owns: its targets and
// the data of one target, whole or in INCR chunks. A selection without an
// owner is an empty clipboard; an owner that does not answer within a few
// seconds is given up on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/MacTypes.h"
#include "platform/scrap/Scrap.h"
#include "platform/scrap/XConnection.h"

namespace glyphmint {

// How long an owner may take over each step of a transfer, and over the
// whole transfer of one target, INCR chunks and all: an owner that sends
// tiny chunks, or one every few seconds, is given up on when the whole
// transfer has taken five seconds.
inline constexpr std::chrono::milliseconds kSelectionAnswerTimeout{3000};
inline constexpr std::chrono::milliseconds kSelectionTransferTimeout{5000};

// The current owner of CLIPBOARD, XCB_WINDOW_NONE when there is none.
xcb_window_t ClipboardOwner(XConnection& x);

// The names of the targets that the owner offers, in its order; empty with
// noErr when the clipboard has no owner. At most 4096 targets are taken.
OSStatus ReadClipboardTargets(XConnection& x, std::vector<std::string>* names);

// The data of one target, at most `limit` bytes. noTypeErr when there is no
// owner, it refuses the target, or it answers with data of another type than
// the target (an owner that gives its text whatever is asked for);
// internalScrapErr when it does not answer in time, breaks off, or the whole
// transfer passes kSelectionTransferTimeout; illegalScrapFlavorSizeErr when
// the data passes `limit`.
OSStatus ReadClipboardTarget(XConnection& x, const std::string& target, std::size_t limit,
                             std::vector<std::uint8_t>* bytes);

// Takes the clipboard from its owner and leaves it without one.
OSStatus ClearClipboard(XConnection& x);

}  // namespace glyphmint
