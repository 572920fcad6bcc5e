// Path strings as the file operations take them: "/"-separated, absolute or
// relative to the current folder. Pure string work, except
// CurrentDirectoryPath.
#pragma once

#include <string>
#include <string_view>

namespace glyphmint {

// True for a path that starts at the root ("/...").
bool IsAbsolutePath(std::string_view path);

// The last component, trailing slashes ignored: "a/b/" gives "b", "/" gives
// "/", "" gives "".
std::string LastPathComponent(std::string_view path);

// The path without its last component, trailing slashes ignored: "/a/b" gives
// "/a", "/a" gives "/", a bare name "a" gives "".
std::string DeletingLastPathComponent(std::string_view path);

// `path` and `component` joined by one "/". An empty component leaves the
// path as it is (so it names the same folder); an empty path gives the
// component.
std::string AppendingPathComponent(std::string_view path, std::string_view component);

// The process's current folder, or "" when it cannot be had.
std::string CurrentDirectoryPath();

// `path` made absolute against the current folder and lexically normal
// ("." and ".." components and repeated slashes folded, no trailing slash).
// Symbolic links are not looked at. "" when the current folder is needed and
// cannot be had, or for an empty path.
std::string AbsoluteNormalPath(std::string_view path);

}  // namespace glyphmint
