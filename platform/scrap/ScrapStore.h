// The clipboard where no display can be reached (terminals, services, CI): a
// file private to the user, shared by all of the user's processes.
//
// It lives in $XDG_RUNTIME_DIR, or, where that is not set, in
// /tmp/glyphmint-UID, made on first use. Either folder must be the user's own
// and closed to everyone else, and the file must be the user's own with no
// access for group or others: anything else is refused, never read. Every
// change replaces the whole file atomically (a new file renamed over the old
// one), so a reader sees one clipboard or the next, never a mixture.
//
// Layout of the file, numbers big-endian:
//   offset  size  field
//        0     8  "GMSCRAP1"
//        8     4  flavour count N (at most kMaxStoreFlavors)
//       12        N records, one after another:
//                   +0  4  flavour type
//                   +4  4  flavour flags
//                   +8  4  data size S
//                  +12  S  data
// The data of all flavours together stays within the flavour size limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "platform/MacTypes.h"
#include "platform/scrap/ScrapFlavor.h"

namespace glyphmint {

inline constexpr std::uint32_t kMaxStoreFlavors = 1024;

// The store's file, in a folder checked as above (the fallback folder is made
// when missing). internalScrapErr when no safe folder can be had.
OSStatus ScrapStorePath(std::filesystem::path* path);

// The flavours in the store; an empty list with noErr when there is no store
// yet. internalScrapErr for a file that is refused or malformed (the list is
// then empty).
OSStatus ReadScrapStore(std::vector<ScrapFlavor>* flavors);
// Replaces the store with `flavors`.
OSStatus WriteScrapStore(const std::vector<ScrapFlavor>& flavors);

// The file's bytes and back. Parsing checks every length against what
// remains and against `limit` (bytes of all data together).
std::vector<std::uint8_t> SerializeScrapStore(const std::vector<ScrapFlavor>& flavors);
bool ParseScrapStore(std::span<const std::uint8_t> bytes, std::size_t limit,
                     std::vector<ScrapFlavor>* flavors);

}  // namespace glyphmint
