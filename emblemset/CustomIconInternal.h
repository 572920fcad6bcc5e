// What the custom-icon operations share: the resources and Finder flags they
// write, and the limit on the names they can hand to the resource calls.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include "platform/MacTypes.h"
#include "platform/files/CatalogInfo.h"
#include "platform/files/FileGroupUpdate.h"
#include "platform/files/PathUtilities.h"
#include "platform/files/ResourceFork.h"
#include "platform/files/ServerFinderInfo.h"
#include "platform/files/UnicodeNames.h"
#include "platform/icons/IcnsContainer.h"
#include "platform/icons/IconElementTypes.h"

namespace glyphmint::customicon {

inline constexpr ResID kCustomIconID = kCustomIconResource;  // -16455
// The single elements stored beside the icns data for older readers: the
// indexed-colour and 1-bit elements of the full set, added in table order.
inline bool IsCompatibilityElement(const ElementTypeInfo& info) {
  return info.inFullSet &&
         (info.layout == RawLayout::kIndexed8 || info.layout == RawLayout::kOneBitAndMask);
}

// The file name that catalog and resource calls take holds at most 255
// UTF-16 units.
inline constexpr std::size_t kMaxNameUnits = 255;

// True when the last component of `path` fits that name. Bytes that are not
// UTF-8 count one unit each (see UnicodeNames.h).
inline bool LastComponentFits(const std::string& path) {
  return UTF16Length(LastPathComponent(path)) <= kMaxNameUnits;
}

// The Finder flags of an item with a custom icon: "has custom icon" set and
// "has been inited" cleared, so that the Finder looks at the item afresh.
inline std::uint16_t FlagsWithCustomIcon(std::uint16_t flags) {
  return std::uint16_t((flags | kHasCustomIcon) & ~kHasBeenInited);
}
inline std::uint16_t FlagsWithoutCustomIcon(std::uint16_t flags) {
  return std::uint16_t(flags & ~(kHasCustomIcon | kHasBeenInited));
}

// Takes the custom icon off the file at `path` when it shows another picture
// than `picture` (the icns data about to become the file's content), keeping
// everything else of its sidecar; no Finder notification. True when no such
// icon is left: there was none, it was taken off, or the sidecar cannot be
// read (and is left alone). False when it is there and could not be taken
// off.
bool DropCustomIconShowingOtherPicture(const std::string& path,
                                       std::span<const std::uint8_t> picture);

// Adds to `group` the folder's own sidecar (in its parent) with the Finder
// flags that `change` gives, unless that changes nothing, and right after
// it the same Finder information for the copies file servers keep of it;
// `sidecarPath` is set to the sidecar's path. False when the sidecar cannot
// be read or the folder has no place for one (the root); the group is then
// not to be committed.
bool AddFolderFlagsChange(const std::string& folderPath, std::uint16_t (*change)(std::uint16_t),
                          FileGroupUpdate* group, std::string* sidecarPath);

// Makes the change of a folder's custom icon, server copies included, as
// one; the batches of this thread forget `sidecars`. True on success.
bool CommitFolderIconChange(FileGroupUpdate& group,
                            std::initializer_list<const std::string*> sidecars);

}  // namespace glyphmint::customicon
