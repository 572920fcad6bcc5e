// File references: what the catalog and resource-file calls take in place of
// a path. A reference names one existing file or folder by its absolute,
// lexically normal path together with its device and inode, so that an item
// replaced since the reference was made is noticed (fnfErr) instead of being
// worked on in its place.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/MacTypes.h"

namespace glyphmint {

inline constexpr OSErr dirNFErr = -120;  // a folder was expected and is not there
inline constexpr OSErr tmfoErr = -42;    // too many files open

struct FSRef {
  std::string path;  // absolute and lexically normal; "" for a reference never filled
  dev_t device = 0;
  ino_t inode = 0;
  bool isDirectory = false;

  bool operator==(const FSRef&) const = default;
};

// Fills `ref` for the item at `path` (relative paths against the current
// folder). A symbolic link as the last component is followed, as the Finder
// would: the reference names the item it leads to. noErr; fnfErr when nothing
// is there (a dangling link included); paramErr for an empty path. `ref` is
// changed only on success.
OSErr FSPathMakeRef(const std::string& path, FSRef* ref);

// noErr while `ref` still names the item it was made for; fnfErr when that
// item is gone or another has taken its place; paramErr for an empty one.
OSErr FSRefValidate(const FSRef& ref);

// The reference of the folder holding `ref`'s item. fnfErr for the root
// folder, which has none, and when that folder cannot be had.
OSErr FSRefMakeParent(const FSRef& ref, FSRef* parent);

// The last component of the reference's path ("" for the root folder).
std::string FSRefName(const FSRef& ref);

}  // namespace glyphmint
