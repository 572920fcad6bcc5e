// The bridge from a path to a file reference, used by every operation that
// acts on a file or folder by path.
#pragma once

#include <string>

#include "platform/files/FSRef.h"

namespace glyphmint {

// Fills `ref` for the file or folder at `path` (absolute, or relative to the
// current folder). With `createFileIfNecessary`, an empty file is first
// written where nothing exists (through a temporary file moved onto the path);
// an existing item is never touched. True when `ref` was filled; false, with
// `ref` untouched, when nothing exists and nothing was to be created, the
// file could not be written, or no reference could be made. A file created
// stays even when a later step fails.
bool getFSRef(const std::string& path, FSRef* ref, bool createFileIfNecessary);

}  // namespace glyphmint
