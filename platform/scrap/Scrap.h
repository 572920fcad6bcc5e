// The clipboard service: flavours of data, each named by a four-character
// flavour type, shared with other programs of the desktop.
//
// On a desktop the clipboard is the X11 CLIPBOARD selection (Wayland desktops
// reach it through XWayland); without a reachable display it is a store
// private to the user (ScrapStore.h). Which one a call reaches is decided
// anew by every call, from DISPLAY. libxcb is opened only here, when the
// clipboard is first used.
//
// Clipboard data comes from other programs: no flavour larger than
// kMaxScrapFlavorSize is read or put, and no length that another program
// announces is trusted.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/MacTypes.h"

namespace glyphmint {

using ScrapFlavorType = OSType;
using ScrapFlavorFlags = std::uint32_t;
inline constexpr ScrapFlavorFlags kScrapFlavorMaskNone = 0;

// One entry of the flavour list: the type in the first four bytes, its flags
// in the other four.
struct ScrapFlavorInfo {
  ScrapFlavorType flavorType;
  ScrapFlavorFlags flavorFlags;
};
static_assert(sizeof(ScrapFlavorInfo) == 8);

// A reference to the current clipboard, good for the calls that follow it
// until the next GetCurrentScrap or ClearCurrentScrap.
struct OpaqueScrapRef;
using ScrapRef = OpaqueScrapRef*;

// Result codes of the clipboard service.
inline constexpr OSStatus noScrapErr = -100;                  // no clipboard can be reached
inline constexpr OSStatus noTypeErr = -102;                   // no flavour of that type
inline constexpr OSStatus internalScrapErr = -4988;           // the clipboard failed
inline constexpr OSStatus badScrapRefErr = -4990;             // not a current reference
inline constexpr OSStatus illegalScrapFlavorSizeErr = -4999;  // negative or beyond the limit

// The same bound as for icns files: 64 MiB.
inline constexpr std::size_t kMaxScrapFlavorSize = std::size_t(64) << 20;

// All results are noErr on success. Out-arguments are left as they were on
// failure unless said otherwise.
OSStatus GetCurrentScrap(ScrapRef* scrap);
// The number of flavours on the clipboard (0 when it cannot be read).
OSStatus GetScrapFlavorCount(ScrapRef scrap, std::uint32_t* infoCount);
// Fills at most `*infoCount` records, in the clipboard's order, and sets
// `*infoCount` to the number filled.
OSStatus GetScrapFlavorInfoList(ScrapRef scrap, std::uint32_t* infoCount, ScrapFlavorInfo info[]);
// The byte size of one flavour's data; `*byteCount` is left as it was when the
// clipboard has no such flavour (noTypeErr) or it cannot be read.
OSStatus GetScrapFlavorSize(ScrapRef scrap, ScrapFlavorType flavorType, std::int32_t* byteCount);
// Copies at most `*byteCount` bytes of the flavour to `destination` and sets
// `*byteCount` to the number copied.
OSStatus GetScrapFlavorData(ScrapRef scrap, ScrapFlavorType flavorType, std::int32_t* byteCount,
                            void* destination);
// Empties the clipboard.
OSStatus ClearCurrentScrap();
// Adds a flavour (replacing one of the same type) with a copy of the bytes
// taken during the call. On the X11 clipboard the data is then served by a
// small owner process of its own, which ends when another program takes the
// clipboard.
OSStatus PutScrapFlavor(ScrapRef scrap, ScrapFlavorType flavorType, ScrapFlavorFlags flavorFlags,
                        std::int32_t flavorSize, const void* flavorData);

// Which clipboard a call made now would reach.
enum class ScrapBackend { kX11Selection, kUserStore };
ScrapBackend ScrapBackendInUse();

// For tests: the owner processes that PutScrapFlavor started in this process,
// oldest first (some may have ended since).
std::vector<pid_t> ScrapOwnerProcesses();

// For tests: while alive, flavours above `limit` bytes are refused as if they
// were above kMaxScrapFlavorSize.
class ScopedScrapFlavorSizeLimit {
 public:
  explicit ScopedScrapFlavorSizeLimit(std::size_t limit) noexcept;
  ~ScopedScrapFlavorSizeLimit();
  ScopedScrapFlavorSizeLimit(const ScopedScrapFlavorSizeLimit&) = delete;
  ScopedScrapFlavorSizeLimit& operator=(const ScopedScrapFlavorSizeLimit&) = delete;

 private:
  std::size_t previous_;
};

// The size limit in force (kMaxScrapFlavorSize unless a test lowered it).
std::size_t ScrapFlavorSizeLimit() noexcept;

}  // namespace glyphmint
