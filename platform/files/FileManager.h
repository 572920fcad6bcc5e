// The few file-manager services that the custom-icon operations use beside
// file references: existence tests, the atomic empty file, removal, and the
// modification date.
#pragma once

#include <ctime>
#include <optional>
#include <string>

namespace glyphmint {

// True when something exists at `path`, a symbolic link counting as what it
// leads to (so a dangling link is nothing). `isDirectory`, when given, tells
// whether it is a folder.
bool FileExistsAtPath(const std::string& path, bool* isDirectory = nullptr);

// Writes a file of zero bytes at `path` through a temporary file renamed onto
// it. A sidecar left at the name by an earlier file of that name is removed
// first: a new file has no resource fork and no Finder information. True on
// success.
bool WriteEmptyFileAtomically(const std::string& path);

// Removes the item at `path`, a file or a symbolic link (not what it leads
// to), together with its AppleDouble sidecar. Folders are not removed: this
// never deletes a folder's contents. True when both are gone.
bool RemoveFileAtPath(const std::string& path);

// The modification date of the item at `path` itself, a symbolic link not
// followed, to the nanosecond; empty when nothing is there.
std::optional<timespec> GetModificationDate(const std::string& path);

// Sets the modification date of the item at `path` itself (a symbolic link
// not followed), leaving its access date. True on success.
bool SetModificationDate(const std::string& path, const timespec& date);

}  // namespace glyphmint
